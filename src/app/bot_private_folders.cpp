/*
 * Gathers the folders in two groups: those under the person's own folders, then those in shared
 * places, each opened as a private folder before it joins the list. Results of making them are
 * dropped, so a failure never shortens the list.
 */
#include "app/bot_private_folders.hpp"

#include <system_error>
#include <utility>

#include "base/home_folder.hpp"
#include "base/package_details.hpp"
#include "browser/host_link.hpp"
#include "core/agents/tool_transport.hpp"
#include "core/private_file.hpp"
#include "core/private_folder.hpp"
#include "core/prompt_file.hpp"
#include "persistence/app_database.hpp"

namespace tarn {
namespace fs = std::filesystem;

std::vector<fs::path> bot_private_folders(const fs::path& home, const fs::path& user_home) {
  // WebKit keeps the window's cache here.
  const fs::path web_cache = user_cache_folder(user_home) / kApplicationId;
  (void)tarn_core::private_file::create_private_folders(web_cache);
  std::vector<fs::path> folders{home, persistence::application_data_folder(user_home), web_cache};
  // In shared places, each this user's own.
  std::vector<fs::path> shared{browser::run_folders_home(), tarn_core::agents::tool_transport::default_image_folder()};
  // The overload with an error code does not throw: without a usable temporary folder only the
  // prompt folder is left out.
  std::error_code ec;
  if (const fs::path temp = fs::temp_directory_path(ec); !ec) {
    shared.push_back(tarn_core::file_image::prompt_folder(temp));
  }
  // Opening comes before the move, which leaves the path in `shared` unspecified.
  for (fs::path& folder : shared) {
    (void)tarn_core::open_private_folder(folder);
    folders.push_back(std::move(folder));
  }
  return folders;
}

}  // namespace tarn
