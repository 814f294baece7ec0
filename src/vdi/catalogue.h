#pragma once
// Every statement the program sends to the platform database, as fixed text. A value that
// comes from a list or an input is a "?" bound when the statement runs (vdi_db::cmd), so no
// name, id or mask can ever change what a statement does. Every statement names its schema.

#include <string_view>

namespace harbix::vdi::sql {

// get_inst_info: the instance's name and the address of the node that hosts it, then its
// volumes, system disk first.
inline constexpr std::string_view inst_name_and_host =
    "select a.display_name,b.ip from nova.instances as a INNER JOIN orvo.nodes as b on a.host=b.name "
    "where a.uuid=? and b.deleted=0";
inline constexpr std::string_view inst_volumes =
    "select volume_id,image_id from nova.block_device_mapping where instance_uuid=? and deleted=0 "
    "order by boot_index";

inline constexpr std::string_view get_inst_UUID_from_userID =
    "select b.instance_id from brann_console.user_edu as a INNER JOIN brann_console.instance_extra as b "
    "on b.user_id=a.id where b.deleted=0 and b.graphic_type<>'vnc' and a.id=?";
inline constexpr std::string_view get_base_from_imageID =
    "select host,volume_id from cinder.image_volume_cache_entries where image_id=? order by id";
inline constexpr std::string_view get_bcache_info =
    "select b.ip,b.hostname,c.`name`,a.name from brann_console.glusterfs_storage_device as a INNER JOIN "
    "brann_console.host_extra as b INNER JOIN brann_console.glusterfs_cache_device as c where a.node_id=b.id "
    "and a.deleted=0 and a.cache_id=c.id ORDER BY b.hostname,c.`name`";
inline constexpr std::string_view get_gfs_volume_info =
    "select b.`name`,a.`name`,a.mount_point,a.uuid from orvo.storage as a INNER JOIN brann_console.resource_pools "
    "as b where b.uuid=a.resource_pool_uuid and a.deleted=0 and a.device_type='glusterfs'";
inline constexpr std::string_view get_gfs_node =
    "select a.ip,a.host,b.name from brann_console.host_extra as a INNER JOIN brann_console.glusterfs_pools as b "
    "where b.id=a.glusterfs_pool_id and a.deleted=0 order by a.ip";
inline constexpr std::string_view get_jobs =
    "select id,name,created_at from brann_console.task_scheduledtask ORDER BY id DESC";
inline constexpr std::string_view get_jobs_limited =
    "select id,name,created_at from brann_console.task_scheduledtask ORDER BY id DESC LIMIT ?";

inline constexpr std::string_view get_controller_as_compute =
    "select * from orvo.nodes where role='compute' and ip in(select ip from orvo.nodes where deleted=0 and "
    "role='controller')";
inline constexpr std::string_view get_controllers =
    "select ip,name,uuid from orvo.nodes where deleted=0 and role='controller'";
inline constexpr std::string_view get_compute_nodes =
    "select ip,name,uuid from orvo.nodes where deleted=0 and role='compute' group by ip order by ip";
inline constexpr std::string_view get_node_names =
    "select ip,name from orvo.nodes where deleted=0 group by ip order by ip";
inline constexpr std::string_view get_compute_hostnames =
    "select ip, hostname from orvo.nodes where deleted=0 and role='compute'";

inline constexpr std::string_view get_images =
    "select id,name,type_code,product_type from brann_console.images where deleted=0 and type_code<5 order by id";
inline constexpr std::string_view reset_image_status = "update brann_console.images set status='alive' where name=?";
inline constexpr std::string_view get_template_instance =
    "select b.instance_id from brann_console.images as a INNER JOIN brann_console.instance_extra as b "
    "on b.image_id=a.id where b.graphic_type='vnc' and b.deleted=0 and a.id=?";

inline constexpr std::string_view get_personal_users =
    "select id,name,real_name from brann_console.user_edu where deleted=0 and role<3 order by id DESC";
inline constexpr std::string_view get_teaching_scenes =
    "select a.id,a.name,b.name from brann_console.mode as a INNER JOIN brann_console.pool as b on b.id=a.pool_id "
    "where a.deleted=0 and a.product_type='vdi' order by a.id desc";
inline constexpr std::string_view get_scene_instances =
    "select b.instance_id from brann_console.mode as a INNER JOIN brann_console.instance_extra as b "
    "on b.mode_id=a.id where b.deleted=0 and a.id=? order by b.id desc";
inline constexpr std::string_view get_pool_names = "select name from brann_console.pool where deleted=0";
inline constexpr std::string_view get_pool_id = "select id from brann_console.pool where deleted=0 and name=?";
inline constexpr std::string_view set_scene_pool = "update brann_console.mode set pool_id=? where deleted=0 and name=?";

// reset_user_password: the platform keeps the password in both user tables.
inline constexpr std::string_view reset_user_edu_password =
    "update brann_console.user_edu set password=? where name=? and deleted=0";
inline constexpr std::string_view reset_vemu_user_password =
    "update vemu.vemu_user set password=? where account=? and deleted=0";

inline constexpr std::string_view get_subnets = "select uuid,name,cidr from brann_console.subnets where deleted=0";
// set_subnet_mask: the platform's table first, then neutron's.
inline constexpr std::string_view set_console_subnet = "update brann_console.subnets set netmask=?,cidr=? where uuid=?";
inline constexpr std::string_view set_neutron_subnet = "update neutron.subnets set cidr=? where id=?";

}  // namespace harbix::vdi::sql
