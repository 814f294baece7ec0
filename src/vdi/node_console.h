#pragma once
// The instance inspector's node work that goes through a session: finding the node and the
// libvirt domain of an instance, and the interpreter conversation on a shell channel. Runs on
// the inspector's worker threads; every wait ends at its deadline.

#include <functional>
#include <string>
#include <string_view>

#include "vdi/platform.h"

namespace harbix::ssh {
class Channel;
}

namespace harbix::vdi {

class vdi_db;

// A shell channel as the interpreter conversation reads and writes it (at most 9999 bytes a
// read). The channel must outlive the returned value.
ShellIo shell_io(ssh::Channel& channel);

struct InstanceNode {
  std::string address;      // of the compute node that runs the instance
  std::string host_name;    // as nova names the node
  std::string domain_name;  // the libvirt domain
  friend bool operator==(const InstanceNode&, const InstanceNode&) = default;
};

// get_compute_hostnames gives host name -> address; `run_as_root` (the console session's
// server_recv) runs "nova show UUID | grep ATTR" on the controller. A host name the database
// does not know is a ReplyError, as is output not in the stated form.
InstanceNode locate_instance(vdi_db& db, const std::function<std::string(const std::string&)>& run_as_root,
                             std::string_view uuid);

}  // namespace harbix::vdi
