-- A small deskora installation: templates, desktops, users, scenes, networks, storage.
-- @NAME@ placeholders are filled in by scripts/lab from lab/lab.conf; the nodes themselves
-- come from nodes_a.sql or nodes_b.sql (the two fixture sets).

-- Desktop instances: 1, 2, 9 belong to templates; 3, 4, 5, 10 to users; 6, 7, 8 to scenes.
INSERT INTO nova.instances (id, uuid, display_name, host, vm_state, created_at, deleted) VALUES
 (1,  '3f6c1e2a-8b4d-4c71-9e0a-5d2b7f9c1a01', 'tpl-win10-edu',      '@CN1_NAME@', 'active',  '2026-10-08 10:12:31', 0),
 (2,  '7a2d4c6e-1f3b-4a58-b9c0-2e4f6a8b0c02', 'tpl-win7-personal',  '@CN2_NAME@', 'stopped', '2026-10-09 14:03:11', 0),
 (3,  'b41e7d90-3c2a-4f16-8d5e-9a0b1c2d3e03', 'zhangsan-desk01',    '@CN1_NAME@', 'active',  '2026-11-02 08:40:02', 0),
 (4,  'c52f8ea1-4d3b-4027-9e6f-0b1c2d3e4f04', 'zhangsan-desk02',    '@CN3_NAME@', 'active',  '2026-11-02 08:41:17', 0),
 (5,  'd6309fb2-5e4c-4138-af70-1c2d3e4f5a05', 'lisi-desk01',        '@CN2_NAME@', 'active',  '2026-11-03 09:15:45', 0),
 (6,  'e741a0c3-6f5d-4249-b081-2d3e4f5a6b06', 'class1-seat01',      '@CTL_NAME@', 'active',  '2026-11-10 07:55:00', 0),
 (7,  'f852b1d4-7a6e-435a-8192-3e4f5a6b7c07', 'class1-seat02',      '@CN3_NAME@', 'active',  '2026-11-10 07:55:04', 0),
 (8,  '0963c2e5-8b7f-446b-92a3-4f5a6b7c8d08', 'class2-seat01',      '@CN2_NAME@', 'active',  '2026-11-11 13:20:40', 0),
 (9,  '1a74d3f6-9c80-457c-a3b4-5a6b7c8d9e09', 'tpl-win10-sysdesk',  '@CN3_NAME@', 'active',  '2026-10-20 16:30:12', 0),
 (10, '2b85e407-ad91-468d-b4c5-6b7c8d9e0f10', 'obrien-desk01',      '@CN1_NAME@', 'active',  '2026-11-20 11:11:11', 0),
 (11, '3c96f518-bea2-479e-85d6-7c8d9e0f1a11', 'zhangsan-old',       '@CN1_NAME@', 'deleted', '2026-09-12 10:00:00', 1);

-- Volumes: boot_index 0 is the system disk, 1 the data disk. Instance 5 has a third volume,
-- instance 9's data disk has no image, instances 2, 4 and 10 have only a system disk.
INSERT INTO nova.block_device_mapping (instance_uuid, volume_id, image_id, boot_index, source_type, deleted) VALUES
 ('3f6c1e2a-8b4d-4c71-9e0a-5d2b7f9c1a01', '9d0e1f2a-0001-4b3c-8d4e-5f6a7b8c9d01', '51a2b3c4-aaaa-4d5e-8f60-71829304a501', 0, 'image', 0),
 ('3f6c1e2a-8b4d-4c71-9e0a-5d2b7f9c1a01', '9d0e1f2a-0002-4b3c-8d4e-5f6a7b8c9d02', '62b3c4d5-bbbb-4e6f-9071-8293a415b602', 1, 'image', 0),
 ('3f6c1e2a-8b4d-4c71-9e0a-5d2b7f9c1a01', '9d0e1f2a-0099-4b3c-8d4e-5f6a7b8c9d99', '62b3c4d5-bbbb-4e6f-9071-8293a415b602', 2, 'image', 1),
 ('7a2d4c6e-1f3b-4a58-b9c0-2e4f6a8b0c02', '9d0e1f2a-0003-4b3c-8d4e-5f6a7b8c9d03', '73c4d5e6-cccc-4f70-a182-93a4b526c703', 0, 'image', 0),
 ('b41e7d90-3c2a-4f16-8d5e-9a0b1c2d3e03', '9d0e1f2a-0004-4b3c-8d4e-5f6a7b8c9d04', '73c4d5e6-cccc-4f70-a182-93a4b526c703', 0, 'image', 0),
 ('b41e7d90-3c2a-4f16-8d5e-9a0b1c2d3e03', '9d0e1f2a-0005-4b3c-8d4e-5f6a7b8c9d05', '84d5e6f7-dddd-4081-b293-a4b5c637d804', 1, 'image', 0),
 ('c52f8ea1-4d3b-4027-9e6f-0b1c2d3e4f04', '9d0e1f2a-0006-4b3c-8d4e-5f6a7b8c9d06', '73c4d5e6-cccc-4f70-a182-93a4b526c703', 0, 'image', 0),
 ('d6309fb2-5e4c-4138-af70-1c2d3e4f5a05', '9d0e1f2a-0007-4b3c-8d4e-5f6a7b8c9d07', '73c4d5e6-cccc-4f70-a182-93a4b526c703', 0, 'image', 0),
 ('d6309fb2-5e4c-4138-af70-1c2d3e4f5a05', '9d0e1f2a-0008-4b3c-8d4e-5f6a7b8c9d08', '84d5e6f7-dddd-4081-b293-a4b5c637d804', 1, 'image', 0),
 ('d6309fb2-5e4c-4138-af70-1c2d3e4f5a05', '9d0e1f2a-0009-4b3c-8d4e-5f6a7b8c9d09', NULL,                                   2, 'blank', 0),
 ('e741a0c3-6f5d-4249-b081-2d3e4f5a6b06', '9d0e1f2a-0010-4b3c-8d4e-5f6a7b8c9d10', '51a2b3c4-aaaa-4d5e-8f60-71829304a501', 0, 'image', 0),
 ('e741a0c3-6f5d-4249-b081-2d3e4f5a6b06', '9d0e1f2a-0011-4b3c-8d4e-5f6a7b8c9d11', '62b3c4d5-bbbb-4e6f-9071-8293a415b602', 1, 'image', 0),
 ('f852b1d4-7a6e-435a-8192-3e4f5a6b7c07', '9d0e1f2a-0012-4b3c-8d4e-5f6a7b8c9d12', '51a2b3c4-aaaa-4d5e-8f60-71829304a501', 0, 'image', 0),
 ('f852b1d4-7a6e-435a-8192-3e4f5a6b7c07', '9d0e1f2a-0013-4b3c-8d4e-5f6a7b8c9d13', '62b3c4d5-bbbb-4e6f-9071-8293a415b602', 1, 'image', 0),
 ('0963c2e5-8b7f-446b-92a3-4f5a6b7c8d08', '9d0e1f2a-0014-4b3c-8d4e-5f6a7b8c9d14', '51a2b3c4-aaaa-4d5e-8f60-71829304a501', 0, 'image', 0),
 ('1a74d3f6-9c80-457c-a3b4-5a6b7c8d9e09', '9d0e1f2a-0015-4b3c-8d4e-5f6a7b8c9d15', '95e6f708-eeee-4192-83a4-b5c6d748e905', 0, 'image', 0),
 ('1a74d3f6-9c80-457c-a3b4-5a6b7c8d9e09', '9d0e1f2a-0016-4b3c-8d4e-5f6a7b8c9d16', NULL,                                   1, 'blank', 0),
 ('2b85e407-ad91-468d-b4c5-6b7c8d9e0f10', '9d0e1f2a-0017-4b3c-8d4e-5f6a7b8c9d17', '73c4d5e6-cccc-4f70-a182-93a4b526c703', 0, 'image', 0),
 ('3c96f518-bea2-479e-85d6-7c8d9e0f1a11', '9d0e1f2a-0018-4b3c-8d4e-5f6a7b8c9d18', '73c4d5e6-cccc-4f70-a182-93a4b526c703', 0, 'image', 1);

-- Cached base volumes of the images, per storage back end (host@backend#pool).
INSERT INTO cinder.image_volume_cache_entries (host, cluster_name, image_id, image_updated_at, volume_id, size, last_used) VALUES
 ('@CN1_NAME@@glusterfs#gv0', NULL, '51a2b3c4-aaaa-4d5e-8f60-71829304a501', '2026-10-08 10:00:00', 'a0b1c2d3-0001-4e5f-8a6b-7c8d9e0f1a01', 60,  '2026-12-14 08:00:00'),
 ('@CN2_NAME@@glusterfs#gv0', NULL, '51a2b3c4-aaaa-4d5e-8f60-71829304a501', '2026-10-08 10:00:00', 'a0b1c2d3-0002-4e5f-8a6b-7c8d9e0f1a02', 60,  '2026-12-14 08:00:00'),
 ('@CN3_NAME@@glusterfs#gv1', NULL, '51a2b3c4-aaaa-4d5e-8f60-71829304a501', '2026-10-08 10:00:00', 'a0b1c2d3-0003-4e5f-8a6b-7c8d9e0f1a03', 60,  '2026-12-14 08:00:00'),
 ('@CN1_NAME@@glusterfs#gv0', NULL, '62b3c4d5-bbbb-4e6f-9071-8293a415b602', '2026-10-08 10:00:00', 'a0b1c2d3-0004-4e5f-8a6b-7c8d9e0f1a04', 100, '2026-12-14 08:00:00'),
 ('@CN2_NAME@@glusterfs#gv0', NULL, '73c4d5e6-cccc-4f70-a182-93a4b526c703', '2026-10-09 14:00:00', 'a0b1c2d3-0005-4e5f-8a6b-7c8d9e0f1a05', 50,  '2026-12-13 17:20:00'),
 ('@CN3_NAME@@glusterfs#gv1', NULL, '95e6f708-eeee-4192-83a4-b5c6d748e905', '2026-10-20 16:00:00', 'a0b1c2d3-0006-4e5f-8a6b-7c8d9e0f1a06', 80,  '2026-12-10 09:00:00');

-- Data networks, in the platform's table and in neutron.
INSERT INTO brann_console.subnets (uuid, name, cidr, netmask, gateway, deleted) VALUES
 ('5e6f7a8b-0001-4c2d-9e3f-4a5b6c7d8e01', 'data-net-a', '10.0.0.0/24', '255.255.255.0', '10.0.0.1', 0),
 ('5e6f7a8b-0002-4c2d-9e3f-4a5b6c7d8e02', 'data-net-b', '10.1.2.0/24', '255.255.255.0', '10.1.2.1', 0),
 ('5e6f7a8b-0003-4c2d-9e3f-4a5b6c7d8e03', 'old-net',    '10.9.0.0/16', '255.255.0.0',   '10.9.0.1', 1),
 ('5e6f7a8b-0004-4c2d-9e3f-4a5b6c7d8e04', '冻结网络',   '10.3.0.0/24', '255.255.255.0', '10.3.0.1', 0);
INSERT INTO neutron.subnets (id, project_id, name, network_id, ip_version, cidr, gateway_ip) VALUES
 ('5e6f7a8b-0001-4c2d-9e3f-4a5b6c7d8e01', '0d4e6f8a1b3c5d7e9f1a3b5c7d9e1f3a', 'data-net-a', '6a7b8c9d-0001-4e0f-8a1b-2c3d4e5f6a01', 4, '10.0.0.0/24', '10.0.0.1'),
 ('5e6f7a8b-0002-4c2d-9e3f-4a5b6c7d8e02', '0d4e6f8a1b3c5d7e9f1a3b5c7d9e1f3a', 'data-net-b', '6a7b8c9d-0002-4e0f-8a1b-2c3d4e5f6a02', 4, '10.1.2.0/24', '10.1.2.1'),
 ('5e6f7a8b-0003-4c2d-9e3f-4a5b6c7d8e03', '0d4e6f8a1b3c5d7e9f1a3b5c7d9e1f3a', 'old-net',    '6a7b8c9d-0003-4e0f-8a1b-2c3d4e5f6a03', 4, '10.9.0.0/16', '10.9.0.1'),
 ('5e6f7a8b-0004-4c2d-9e3f-4a5b6c7d8e04', '0d4e6f8a1b3c5d7e9f1a3b5c7d9e1f3a', '冻结网络',   '6a7b8c9d-0004-4e0f-8a1b-2c3d4e5f6a04', 4, '10.3.0.0/24', '10.3.0.1');
-- neutron refuses every change of the frozen network's row, so that a mask change fails at its
-- second statement (the platform's own table is updated first) and must be rolled back whole.
DELIMITER //
CREATE TRIGGER neutron.subnets_frozen BEFORE UPDATE ON neutron.subnets FOR EACH ROW
BEGIN
  IF OLD.id = '5e6f7a8b-0004-4c2d-9e3f-4a5b6c7d8e04' THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'lab: neutron refuses changes of this subnet';
  END IF;
END//
DELIMITER ;

-- Templates: every type code the program knows (1 teaching, 2 personal, 4 system desktop),
-- an unknown code 3, a code above the listed range, a deleted one, a name with a quote and a
-- Chinese one with a quote. Templates 3, 5, 8 and 9 have no VNC instance.
INSERT INTO brann_console.images (id, name, type_code, product_type, status, deleted) VALUES
 (1, 'win10-edu',       1, 'x86', 'alive',    0),
 (2, 'win7-personal',   2, 'x86', 'alive',    0),
 (3, 'uos-lab',         3, 'arm', 'error',    0),
 (4, 'win10-sysdesk',   4, 'x86', 'updating', 0),
 (5, 'kylin-edu',       1, 'arm', 'alive',    0),
 (6, 'legacy-xp',       1, 'x86', 'alive',    1),
 (7, 'gpu-render',      6, 'x86', 'alive',    0),
 (8, 'win10-o''neil',   2, 'x86', 'error',    0),
 (9, '麒麟''教学版',      1, 'arm', 'error',    0);

-- Users: role below 3 are personal-desktop users; 3 is an administrator. zhangsan has two live
-- desktops, lisi one with three volumes; 陈'明 and vemu-locked have none.
INSERT INTO brann_console.user_edu (id, name, real_name, password, role, deleted) VALUES
 (1, 'zhangsan', '张三',     'e10adc3949ba59abbe56e057f20f883e', 2, 0),
 (2, 'lisi',     '李四',     'e10adc3949ba59abbe56e057f20f883e', 1, 0),
 (3, 'admin',    '管理员',   '21232f297a57a5a743894a0e4a801fc3', 3, 0),
 (4, 'o''brien', 'O''Brien', 'e10adc3949ba59abbe56e057f20f883e', 2, 0),
 (5, 'wangwu',   '王五',     'e10adc3949ba59abbe56e057f20f883e', 2, 1),
 (6, 'zhaoliu',  '赵六',     'e10adc3949ba59abbe56e057f20f883e', 0, 0),
 (7, '陈''明',    '陈明',     'e10adc3949ba59abbe56e057f20f883e', 2, 0),
 (8, 'vemu-locked', '锁定用户', 'e10adc3949ba59abbe56e057f20f883e', 2, 0);
INSERT INTO vemu.vemu_user (account, password, deleted) VALUES
 ('zhangsan', 'e10adc3949ba59abbe56e057f20f883e', 0),
 ('lisi',     'e10adc3949ba59abbe56e057f20f883e', 0),
 ('admin',    '21232f297a57a5a743894a0e4a801fc3', 0),
 ('o''brien', 'e10adc3949ba59abbe56e057f20f883e', 0),
 ('wangwu',   'e10adc3949ba59abbe56e057f20f883e', 1),
 ('zhaoliu',  'e10adc3949ba59abbe56e057f20f883e', 0),
 ('陈''明',    'e10adc3949ba59abbe56e057f20f883e', 0),
 ('vemu-locked', 'e10adc3949ba59abbe56e057f20f883e', 0);
-- vemu refuses every change of vemu-locked's row, so that a password reset fails at its second
-- statement (user_edu is updated first) and must be rolled back whole.
DELIMITER //
CREATE TRIGGER vemu.vemu_user_locked BEFORE UPDATE ON vemu.vemu_user FOR EACH ROW
BEGIN
  IF OLD.account = 'vemu-locked' THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'lab: vemu refuses changes of this account';
  END IF;
END//
DELIMITER ;

-- Classrooms and teaching scenes ("vdi" scenes are listed; the "voi" one is not); every live
-- classroom has a scene, 305'实训 has no desktop.
INSERT INTO brann_console.pool (id, name, deleted) VALUES
 (1, '101教室', 0), (2, '202机房', 0), (3, '305实验室', 0), (4, '旧机房', 1);
INSERT INTO brann_console.mode (id, name, product_type, pool_id, deleted) VALUES
 (1, '计算机一班', 'vdi', 1, 0),
 (2, '软件实训',   'vdi', 2, 0),
 (3, '终端直连',   'voi', 1, 0),
 (4, '旧场景',     'vdi', 4, 1),
 (5, '305''实训',    'vdi', 3, 0);

-- Which instance belongs to whom: "vnc" marks a template's own instance.
INSERT INTO brann_console.instance_extra (instance_id, user_id, image_id, mode_id, graphic_type, deleted) VALUES
 ('3f6c1e2a-8b4d-4c71-9e0a-5d2b7f9c1a01', NULL, 1, NULL, 'vnc',   0),
 ('7a2d4c6e-1f3b-4a58-b9c0-2e4f6a8b0c02', 2,    2, NULL, 'vnc',   0),
 ('1a74d3f6-9c80-457c-a3b4-5a6b7c8d9e09', NULL, 4, NULL, 'vnc',   0),
 ('b41e7d90-3c2a-4f16-8d5e-9a0b1c2d3e03', 1,    2, NULL, 'spice', 0),
 ('c52f8ea1-4d3b-4027-9e6f-0b1c2d3e4f04', 1,    2, NULL, 'spice', 0),
 ('d6309fb2-5e4c-4138-af70-1c2d3e4f5a05', 2,    2, NULL, 'spice', 0),
 ('2b85e407-ad91-468d-b4c5-6b7c8d9e0f10', 4,    2, NULL, 'spice', 0),
 ('3c96f518-bea2-479e-85d6-7c8d9e0f1a11', 1,    2, NULL, 'spice', 1),
 ('e741a0c3-6f5d-4249-b081-2d3e4f5a6b06', NULL, 1, 1,    'spice', 0),
 ('f852b1d4-7a6e-435a-8192-3e4f5a6b7c07', NULL, 1, 1,    'spice', 0),
 ('0963c2e5-8b7f-446b-92a3-4f5a6b7c8d08', NULL, 1, 2,    'spice', 0);

-- Distributed storage: volumes, their resource pools, storage nodes, bricks and cache disks.
INSERT INTO brann_console.resource_pools (id, uuid, name) VALUES
 (1, '8c9d0e1f-0001-4a2b-8c3d-4e5f6a7b8c01', '默认资源池'),
 (2, '8c9d0e1f-0002-4a2b-8c3d-4e5f6a7b8c02', 'lab-pool');
INSERT INTO orvo.storage (uuid, name, mount_point, resource_pool_uuid, device_type, deleted) VALUES
 ('7b8c9d0e-0001-4f1a-9b2c-3d4e5f6a7b01', 'gv0',       '/gluster/mnt/gv0', '8c9d0e1f-0001-4a2b-8c3d-4e5f6a7b8c01', 'glusterfs', 0),
 ('7b8c9d0e-0002-4f1a-9b2c-3d4e5f6a7b02', 'gv1',       '/gluster/mnt/gv1', '8c9d0e1f-0002-4a2b-8c3d-4e5f6a7b8c02', 'glusterfs', 0),
 ('7b8c9d0e-0003-4f1a-9b2c-3d4e5f6a7b03', 'local-ssd', '/opt/ssd',         '8c9d0e1f-0001-4a2b-8c3d-4e5f6a7b8c01', 'local',     0),
 ('7b8c9d0e-0004-4f1a-9b2c-3d4e5f6a7b04', 'gv-old',    '/gluster/mnt/gvo', '8c9d0e1f-0001-4a2b-8c3d-4e5f6a7b8c01', 'glusterfs', 1);
INSERT INTO brann_console.glusterfs_pools (id, name) VALUES (1, 'gfs-pool-01'), (2, 'gfs-pool-02');
INSERT INTO brann_console.host_extra (id, ip, hostname, host, glusterfs_pool_id, deleted) VALUES
 (1, '@CN1@', '@CN1_NAME@', '@CN1_NAME@', 1, 0),
 (2, '@CN2@', '@CN2_NAME@', '@CN2_NAME@', 1, 0),
 (3, '@CN3@', '@CN3_NAME@', '@CN3_NAME@', 2, 0),
 (4, '127.0.0.19', 'deskora-cn9', 'deskora-cn9', 1, 1);
INSERT INTO brann_console.glusterfs_cache_device (id, node_id, name) VALUES
 (1, 1, 'sde'), (2, 2, 'sde'), (3, 3, 'sdd');
INSERT INTO brann_console.glusterfs_storage_device (node_id, cache_id, name, deleted) VALUES
 (1, 1, '/dev/sdb', 0), (1, 1, '/dev/sdc', 0),
 (2, 2, '/dev/sdb', 0), (2, 2, '/dev/sdc', 0),
 (3, 3, '/dev/sdb', 0), (3, 3, '/dev/sdc', 0),
 (3, 3, '/dev/sdf', 1);

-- The account the program uses.
CREATE USER IF NOT EXISTS '@MYSQL_USER@'@'%' IDENTIFIED BY '@MYSQL_PWD@';
ALTER USER '@MYSQL_USER@'@'%' IDENTIFIED BY '@MYSQL_PWD@';
GRANT ALL PRIVILEGES ON orvo.* TO '@MYSQL_USER@'@'%';
GRANT ALL PRIVILEGES ON nova.* TO '@MYSQL_USER@'@'%';
GRANT ALL PRIVILEGES ON cinder.* TO '@MYSQL_USER@'@'%';
GRANT ALL PRIVILEGES ON neutron.* TO '@MYSQL_USER@'@'%';
GRANT ALL PRIVILEGES ON brann_console.* TO '@MYSQL_USER@'@'%';
GRANT ALL PRIVILEGES ON vemu.* TO '@MYSQL_USER@'@'%';
FLUSH PRIVILEGES;
