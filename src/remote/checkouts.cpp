#include "remote/checkouts.hpp"

#include <boost/uuid/name_generator.hpp>
#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace tarn::remote {

std::string ssh_project_id(const RemoteWorkspace& workspace) {
  boost::uuids::name_generator_sha1 generate(boost::uuids::ns::url());
  const auto id = generate("tarn/ssh/projects/" + workspace.host_id + "/" + workspace.checkout.git_identity);
  return "tarn-ssh-project:" + boost::uuids::to_string(id);
}

}  // namespace tarn::remote
