#pragma once
// Thread names as tools show them. Linux keeps 15 bytes of a name and refuses
// a longer one outright, so longer names are cut rather than lost.

#include <pthread.h>

#include <string>
#include <string_view>

namespace tarn_core {

inline void name_thread(pthread_t thread, std::string_view name) {
  const std::string kept(name.substr(0, 15));
  pthread_setname_np(thread, kept.c_str());
}

inline void name_this_thread(std::string_view name) { name_thread(pthread_self(), name); }

}  // namespace tarn_core
