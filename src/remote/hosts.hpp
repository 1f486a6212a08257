#pragma once
// A saved SSH host as the UI sees it, with the live state of its link.

#include <optional>
#include <string>

#include "core/json_record.hpp"

namespace tarn::remote {

enum class ConnectionStatus { Connecting, Connected, Reconnecting, Offline, Unsupported };

struct RemoteHost {
  std::string id;
  std::string label;
  std::string alias;                            // given to ssh as it stands
  std::optional<std::string> server_directory;  // none: the default install folders
  ConnectionStatus status = ConnectionStatus::Offline;  // never stored
  std::optional<std::string> connection_detail;         // never stored
  friend bool operator==(const RemoteHost&, const RemoteHost&) = default;
};

}  // namespace tarn::remote

template <>
struct tarn_core::json::Mapping<tarn::remote::ConnectionStatus> {
  using S = tarn::remote::ConnectionStatus;
  static constexpr std::string_view name = "ConnectionStatus";
  static constexpr auto names = enum_names<S>({{S::Connecting, "connecting"},
                                               {S::Connected, "connected"},
                                               {S::Reconnecting, "reconnecting"},
                                               {S::Offline, "offline"},
                                               {S::Unsupported, "unsupported"}});
};

template <>
struct tarn_core::json::Mapping<tarn::remote::RemoteHost> {
  using R = tarn::remote::RemoteHost;
  static constexpr std::string_view name = "RemoteHost";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("label", &R::label),
      field("alias", &R::alias),
      field("serverDirectory", &R::server_directory),
      field("status", &R::status).defaulted(),
      field("connectionDetail", &R::connection_detail),
  };
};
