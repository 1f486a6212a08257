#include "server/host_services.hpp"

namespace tarn_server {

// The host's own terminal, hook, tunnel and watch services replace this.
std::unique_ptr<HostServices> make_host_services() { return make_unavailable_host_services(); }

}  // namespace tarn_server
