/*
 * Holds the browser's records for the interface as plain values, each paired further down with a
 * mapping that gives its JSON form. A record that travels as an event also carries its event name
 * in kEventName, so the name can be taken from the type. The mappings turn the C++ member names
 * into camelCase keys and fix their order, so a member added to a struct reaches the interface
 * only once its mapping lists it. Equality is defaulted member by member, which lets two snapshots
 * be compared whole.
 */
#pragma once
// What the web UI is told about the browser: the state of a view's page, the
// list of pages, thumbnails, and the change events that carry them. Every
// member is always written, an absent one as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/page_owner.hpp"
#include "browser_protocol/host_protocol.hpp"
#include "core/json_record.hpp"

namespace tarn::browser {

using browser_protocol::PageNumber;

// These texts are the contract with whoever listens by name, so changing one means changing its
// listeners too.
inline constexpr std::string_view kBrowserStateChangedEvent = "browser-state-changed";
inline constexpr std::string_view kBrowserPagesChangedEvent = "browser-pages-changed";
inline constexpr std::string_view kBrowserControlChangedEvent = "browser-control-changed";
inline constexpr std::string_view kBrowserThumbnailChangedEvent = "browser-thumbnail-changed";

// A new value also needs an entry in the names table of its mapping below, which is where its JSON
// text comes from.
enum class BrowserStatus { Stopped, Starting, Running, Failed };

// The defaults describe a stopped browser with no address and no page. The order of the members
// matters, since the record can be filled by position, and several neighbours are bool, so a swap
// would still compile.
struct BrowserState {
  BrowserStatus status = BrowserStatus::Stopped;
  std::string url;
  std::string title;
  bool loading = false;
  bool can_go_back = false;
  bool can_go_forward = false;
  std::optional<std::string> error;
  bool detached = false;
  // Optional rather than 0 for no page, so absence goes out as null and not as a number.
  std::optional<PageNumber> page;
  friend bool operator==(const BrowserState&, const BrowserState&) = default;
};

struct BrowserStateChanged {
  static constexpr std::string_view kEventName = kBrowserStateChangedEvent;
  BrowserState state;
  friend bool operator==(const BrowserStateChanged&, const BrowserStateChanged&) = default;
};

// agent, agent_page and holder are separate facts: a tab may be one the owner's agents use
// (agent_page true) while none is working on it (agent empty), and holder still says Agent, which
// is also the default.
struct BrowserPageInfo {
  PageNumber id = 0;
  PageOwner owner;
  std::string url;
  std::string title;
  bool loading = false;
  std::optional<std::string> agent;
  bool detached = false;
  bool agent_page = false;
  Holder holder = Holder::Agent;
  friend bool operator==(const BrowserPageInfo&, const BrowserPageInfo&) = default;
};

// Carries the whole list rather than a difference, so a receiver can replace what it had; an empty
// list means there are no pages.
struct BrowserPagesChanged {
  static constexpr std::string_view kEventName = kBrowserPagesChangedEvent;
  std::vector<BrowserPageInfo> pages;
  friend bool operator==(const BrowserPagesChanged&, const BrowserPagesChanged&) = default;
};

// Names just the tab and its new holder, so a change of hands can be told without the full page
// list.
struct BrowserControlChanged {
  static constexpr std::string_view kEventName = kBrowserControlChangedEvent;
  PageNumber page = 0;
  Holder holder = Holder::Agent;
  friend bool operator==(const BrowserControlChanged&, const BrowserControlChanged&) = default;
};

// Has no kEventName, unlike BrowserThumbnailChanged, though both give the same JSON.
struct BrowserThumbnail {
  PageNumber page = 0;
  std::string png;  // standard Base64, no data URL prefix
  friend bool operator==(const BrowserThumbnail&, const BrowserThumbnail&) = default;
};

struct BrowserThumbnailChanged {
  static constexpr std::string_view kEventName = kBrowserThumbnailChangedEvent;
  PageNumber page = 0;
  std::string png;
  friend bool operator==(const BrowserThumbnailChanged&, const BrowserThumbnailChanged&) = default;
};

}  // namespace tarn::browser

template <>
struct tarn_core::json::Mapping<tarn::browser::BrowserStatus> {
  using E = tarn::browser::BrowserStatus;
  static constexpr std::string_view name = "BrowserStatus";
  // Pairs a status with its JSON text. The third item, where present, is a description and not
  // part of the value: Failed is written as "failed" alone.
  static constexpr auto names = enum_names<E>({
      {E::Stopped, "stopped", "No engine process: never started, closed, or stopped on purpose."},
      {E::Starting, "starting"},
      {E::Running, "running"},
      {E::Failed, "failed", "The engine could not start or went away; `error` says why."},
  });
};
template <>
struct tarn_core::json::Mapping<tarn::browser::BrowserState> {
  using T = tarn::browser::BrowserState;
  static constexpr std::string_view name = "BrowserState";
  static constexpr std::string_view doc = "What the interface shows about the browser: its status and the page it is on.";
  // The order here is the order of the keys in the JSON text, which the tests compare exactly. The
  // key is given by hand, so can_go_back becomes canGoBack because this line says so.
  static constexpr auto fields = std::tuple{
      field("status", &T::status),
      field("url", &T::url),
      field("title", &T::title),
      field("loading", &T::loading),
      field("canGoBack", &T::can_go_back),
      field("canGoForward", &T::can_go_forward),
      field("error", &T::error),
      field("detached", &T::detached).doc("The page is shown in its own window, not in the main one."),
      field("page", &T::page)
          .doc("The page this state describes: the one shown to the person, or the one in its own window.\n"
               "None when no page is shown."),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::browser::BrowserStateChanged> {
  using T = tarn::browser::BrowserStateChanged;
  static constexpr std::string_view name = "BrowserStateChanged";
  static constexpr std::string_view doc = "Sent whenever the browser's state changes.";
  // The state is nested under one key, so a receiver reads the status at state.status and not at
  // the top level.
  static constexpr auto fields = std::tuple{field("state", &T::state)};
};
template <>
struct tarn_core::json::Mapping<tarn::browser::BrowserPageInfo> {
  using T = tarn::browser::BrowserPageInfo;
  static constexpr std::string_view name = "BrowserPageInfo";
  static constexpr std::string_view doc = "One page of the engine, as the interface lists it.";
  // The owner is a record of its own and is written nested, for example {"kind":"bot","id":"b1"}
  // under "owner".
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("owner", &T::owner),
      field("url", &T::url),
      field("title", &T::title),
      field("loading", &T::loading),
      field("agent", &T::agent)
          .doc("The harness of the agent working on this page right now, such as \"claude\" or \"codex\"; None "
               "otherwise."),
      field("detached", &T::detached).doc("The tab is in its own window."),
      field("agentPage", &T::agent_page).doc("The owner's agents use this tab."),
      field("holder", &T::holder)
          .doc("Who may act on the tab now: the agent, or the person who took it over."),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::browser::BrowserPagesChanged> {
  using T = tarn::browser::BrowserPagesChanged;
  static constexpr std::string_view name = "BrowserPagesChanged";
  static constexpr std::string_view doc = "Sent when the list of pages changes, for every owner.";
  static constexpr auto fields = std::tuple{field("pages", &T::pages)};
};
template <>
struct tarn_core::json::Mapping<tarn::browser::BrowserControlChanged> {
  using T = tarn::browser::BrowserControlChanged;
  static constexpr std::string_view name = "BrowserControlChanged";
  static constexpr std::string_view doc = "Sent when the person takes a tab from the agent, or gives it back.";
  static constexpr auto fields = std::tuple{field("page", &T::page), field("holder", &T::holder)};
};
template <>
struct tarn_core::json::Mapping<tarn::browser::BrowserThumbnail> {
  using T = tarn::browser::BrowserThumbnail;
  static constexpr std::string_view name = "BrowserThumbnail";
  static constexpr std::string_view doc = "The last picture of a page, as a PNG at most 240 pixels wide.";
  static constexpr auto fields = std::tuple{
      field("page", &T::page),
      field("png", &T::png).doc("Base64 of the PNG, without a data URL prefix."),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::browser::BrowserThumbnailChanged> {
  using T = tarn::browser::BrowserThumbnailChanged;
  static constexpr std::string_view name = "BrowserThumbnailChanged";
  static constexpr std::string_view doc = "Sent when a page has a new picture for the list.";
  static constexpr auto fields = std::tuple{field("page", &T::page), field("png", &T::png)};
};
