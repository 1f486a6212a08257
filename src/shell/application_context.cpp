/*
 * Assembles the application context from constants and renders its configuration as one JSON
 * document. generated_context fills the structured fields first and then has configuration_text
 * turn them into the text kept beside them, so both describe the same values.
 * build_on_context_thread runs such a builder on a thread with a larger stack and blocks until it
 * ends. The two threads share one ThreadJob on the caller's stack, which the join makes safe to
 * read afterwards.
 */
#include "shell/application_context.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstring>
#include <exception>

#include "core/json.hpp"
#include "shell/updater_key.hpp"

namespace tarn::shell {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Carries the builder into the thread and its outcome back. After the join either result is set or
// failure holds a text; an empty result is what marks the failure, since an exception's text may
// itself be empty.
struct ThreadJob {
  std::function<ApplicationContext()> build;
  std::optional<ApplicationContext> result;
  std::string failure;
};

void* run_job(void* raw) {
  auto* job = static_cast<ThreadJob*>(raw);
  // No exception may leave a thread's start function, as that would end the whole process. Both
  // handlers therefore turn it into text for the waiting caller.
  try {
    job->result = job->build();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

}  // namespace

std::string configuration_text(const ShellConfiguration& config) {
  namespace json = tarn_core::json;
  const WindowConfig defaults;
  json::Array windows;
  for (const WindowConfig& window : config.windows) {
    json::Object item;
    // A reader of the text must take an absent label or address as the WindowConfig default; the
    // title and the sizes are written even when they equal theirs.
    if (window.label != defaults.label) {
      item.append("label", window.label);
    }
    if (window.url != defaults.url) {
      item.append("url", window.url);
    }
    item.append("title", window.title);
    item.append("width", window.width);
    item.append("height", window.height);
    item.append("min_width", window.min_width);
    item.append("min_height", window.min_height);
    windows.emplace_back(std::move(item));
  }
  json::Array icons(config.packaging.icons.begin(), config.packaging.icons.end());
  json::Object resources;
  for (const auto& [source, installed] : config.packaging.resources) {
    resources.append(source, installed);
  }
  json::Array endpoints(config.updater.endpoints.begin(), config.updater.endpoints.end());
  // Without a policy the key is still written, with the value null, so a reader finds it either
  // way.
  const json::Value csp =
      config.content_security_policy ? json::Value(*config.content_security_policy) : json::Value(nullptr);

  const json::Object document{
      {"product_name", config.product_name},
      {"version", config.version},
      {"identifier", config.identifier},
      {"build", json::Object{{"dev_server", config.build.dev_server},
                             {"before_dev", config.build.before_dev},
                             {"before_build", config.build.before_build},
                             {"dist", config.build.dist}}},
      {"windows", std::move(windows)},
      {"security", json::Object{{"content_security_policy", csp}}},
      {"packaging", json::Object{{"active", config.packaging.active},
                                 {"kinds", config.packaging.kinds},
                                 {"update_files", config.packaging.update_files},
                                 {"icons", std::move(icons)},
                                 {"resources", std::move(resources)}}},
      {"plugins",
       json::Object{{"updater", json::Object{{"pubkey", config.updater.pubkey},
                                             {"endpoints", std::move(endpoints)},
                                             {"windows", json::Object{{"install_mode",
                                                                       config.updater.windows_install_mode}}}}}}},
  };
  return json::write_pretty(document);
}

ApplicationContext generated_context(const AssetTable& assets) {
  ApplicationContext context;
  ShellConfiguration& config = context.config;
  config.product_name = std::string(kPackageDetails.name);
  config.version = std::string(kPackageDetails.version_text);
  config.identifier = std::string(kApplicationId);
  config.windows.push_back(WindowConfig{});
  config.packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                            "icons/icon.ico"};
  // The tarn-server executables for SSH hosts, one per target triple.
  config.packaging.resources = {{"remote-server-assets/", "remote-server/"}};
  config.updater.pubkey = std::string(kUpdaterPublicKey);
  config.updater.endpoints = {std::string(kUpdateServiceOrigin) + std::string(kUpdateEndpointPath)};
  config.build = UiBuildConfig{"http://localhost:5173", "npm --prefix ui run dev", "npm --prefix ui run build",
                               "ui-dist"};
  // Must follow every assignment to config above: the text is a snapshot, and a field changed
  // later would be missing from it.
  config.text = configuration_text(config);
  // Only the address is kept, so the table must outlive the context and its copies.
  context.assets = &assets;
  context.icon = default_window_icon();
  context.package = kPackageDetails;
  return context;
}

std::expected<ApplicationContext, std::string> build_on_context_thread(
    std::function<ApplicationContext()> build) {
  ThreadJob job{std::move(build), std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int error = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread{};
  // The thread is made only when the stack size was accepted; a failure of either call reaches the
  // same error text below.
  if (error == 0) {
    error = pthread_create(&thread, &attr, run_job, &job);
  }
  pthread_attr_destroy(&attr);
  if (error != 0) {
    return std::unexpected(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(error)));
  }
  // Waiting here is required for more than the result: the thread works on job, which lives in
  // this stack frame.
  pthread_join(thread, nullptr);
  if (!job.result) {
    return std::unexpected(
        fmt::format("the generated application context panicked during its creation: {}", job.failure));
  }
  return std::move(*job.result);
}

}  // namespace tarn::shell
