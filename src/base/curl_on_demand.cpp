// libcurl, loaded at its first call instead of at every start: the library
// and what it links (Kerberos, LDAP, SASL, GnuTLS, libssh2, ...) cost the
// desktop's cold start about 10 ms, and most starts make no HTTP request
// before their first screen. The functions Tarn calls are defined here and
// forward to the library's own; a function Tarn starts calling needs its line
// here, or the link fails.

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

#include "core/log.hpp"

namespace {

// Debian's libcurl4 names its library so; the package depends on it.
constexpr const char* kCurlLibrary = "libcurl.so.4";
constexpr const char* kCurlNotLoaded = "libcurl could not be loaded";

void* curl_library() {
  static void* const handle = [] {
    void* loaded = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (loaded == nullptr) {
      const char* why = ::dlerror();
      tarn_core::log::error("tarn::http", "{}: {}", kCurlNotLoaded, why != nullptr ? why : kCurlLibrary);
    }
    return loaded;
  }();
  return handle;
}

// The library's definition of the function whose pointer `ours` is: the same
// type, looked up by `name`. Null when the library or the symbol is missing.
template <typename Function>
Function curl_real(Function /*ours*/, const char* name) {
  void* handle = curl_library();
  return handle == nullptr ? nullptr : reinterpret_cast<Function>(::dlsym(handle, name));
}

}  // namespace

extern "C" {

CURL* curl_easy_init(void) {
  static const auto call = curl_real(&curl_easy_init, "curl_easy_init");
  return call != nullptr ? call() : nullptr;
}

void curl_easy_cleanup(CURL* curl) {
  static const auto call = curl_real(&curl_easy_cleanup, "curl_easy_cleanup");
  if (call != nullptr) call(curl);
}

// The option's number says the type of its one argument.
CURLcode(curl_easy_setopt)(CURL* curl, CURLoption option, ...) {
  static const auto call = curl_real(&(curl_easy_setopt), "curl_easy_setopt");
  if (call == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode code;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = call(curl, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    code = call(curl, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    code = call(curl, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    code = call(curl, option, va_arg(args, curl_off_t));
  } else {
    code = call(curl, option, va_arg(args, void*));
  }
  va_end(args);
  return code;
}

// Every item is read through a pointer.
CURLcode(curl_easy_getinfo)(CURL* curl, CURLINFO info, ...) {
  static const auto call = curl_real(&(curl_easy_getinfo), "curl_easy_getinfo");
  if (call == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  const CURLcode code = call(curl, info, va_arg(args, void*));
  va_end(args);
  return code;
}

const char* curl_easy_strerror(CURLcode code) {
  static const auto call = curl_real(&curl_easy_strerror, "curl_easy_strerror");
  return call != nullptr ? call(code) : kCurlNotLoaded;
}

void curl_free(void* p) {
  static const auto call = curl_real(&curl_free, "curl_free");
  if (call != nullptr) call(p);
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* data) {
  static const auto call = curl_real(&curl_slist_append, "curl_slist_append");
  return call != nullptr ? call(list, data) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
  static const auto call = curl_real(&curl_slist_free_all, "curl_slist_free_all");
  if (call != nullptr) call(list);
}

CURLM* curl_multi_init(void) {
  static const auto call = curl_real(&curl_multi_init, "curl_multi_init");
  return call != nullptr ? call() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  static const auto call = curl_real(&curl_multi_cleanup, "curl_multi_cleanup");
  return call != nullptr ? call(multi) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl) {
  static const auto call = curl_real(&curl_multi_add_handle, "curl_multi_add_handle");
  return call != nullptr ? call(multi, curl) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl) {
  static const auto call = curl_real(&curl_multi_remove_handle, "curl_multi_remove_handle");
  return call != nullptr ? call(multi, curl) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  static const auto call = curl_real(&curl_multi_perform, "curl_multi_perform");
  return call != nullptr ? call(multi, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int extra_count, int timeout_ms,
                          int* ready) {
  static const auto call = curl_real(&curl_multi_poll, "curl_multi_poll");
  return call != nullptr ? call(multi, extra, extra_count, timeout_ms, ready) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
  static const auto call = curl_real(&curl_multi_wakeup, "curl_multi_wakeup");
  return call != nullptr ? call(multi) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  static const auto call = curl_real(&curl_multi_info_read, "curl_multi_info_read");
  return call != nullptr ? call(multi, left) : nullptr;
}

CURLU* curl_url(void) {
  static const auto call = curl_real(&curl_url, "curl_url");
  return call != nullptr ? call() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
  static const auto call = curl_real(&curl_url_cleanup, "curl_url_cleanup");
  if (call != nullptr) call(url);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart what, char** part, unsigned int flags) {
  static const auto call = curl_real(&curl_url_get, "curl_url_get");
  return call != nullptr ? call(url, what, part, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart what, const char* part, unsigned int flags) {
  static const auto call = curl_real(&curl_url_set, "curl_url_set");
  return call != nullptr ? call(url, what, part, flags) : CURLUE_BAD_HANDLE;
}

const char* curl_url_strerror(CURLUcode code) {
  static const auto call = curl_real(&curl_url_strerror, "curl_url_strerror");
  return call != nullptr ? call(code) : kCurlNotLoaded;
}

}  // extern "C"
