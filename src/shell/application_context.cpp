#include "shell/application_context.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstring>
#include <exception>

namespace tarn::shell {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ThreadJob {
  std::function<ApplicationContext()> build;
  std::optional<ApplicationContext> result;
  std::string failure;
};

void* run_job(void* raw) {
  auto* job = static_cast<ThreadJob*>(raw);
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

ApplicationContext generated_context(const AssetTable& assets) {
  ApplicationContext context;
  context.config.product_name = std::string(kPackageDetails.name);
  context.config.version = std::string(kPackageDetails.version_text);
  context.config.identifier = std::string(kApplicationId);
  context.config.windows.push_back(WindowConfig{});
  context.assets = &assets;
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
  if (error == 0) {
    error = pthread_create(&thread, &attr, run_job, &job);
  }
  pthread_attr_destroy(&attr);
  if (error != 0) {
    return std::unexpected(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(error)));
  }
  pthread_join(thread, nullptr);
  if (!job.result) {
    return std::unexpected(
        fmt::format("the generated application context panicked during its creation: {}", job.failure));
  }
  return std::move(*job.result);
}

}  // namespace tarn::shell
