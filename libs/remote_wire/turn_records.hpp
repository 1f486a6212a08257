#pragma once
// The JSON forms of a turn's records on the link: the snapshot the desktop
// keeps between "beginTurn" and "endTurn" and the turn's time window. These
// keep their snake_case member names.

#include <array>
#include <string_view>

#include "core/changes/turn_changes.hpp"
#include "remote_wire/record_mapping.hpp"

TARN_WIRE_RECORD(tarn_core::changes::TurnWindow, "TurnWindow", field("started_at", &R::started_at),
                 field("ended_at", &R::ended_at), field("shared", &R::shared))
TARN_WIRE_RECORD(tarn_core::changes::TurnSnapshot, "TurnSnapshot", field("head", &R::head),
                 field("states", &R::states), field("truncated", &R::truncated))
TARN_WIRE_RECORD(tarn_core::changes::PathState, "PathState", field("staged", &R::staged),
                 field("unstaged", &R::unstaged), field("original_path", &R::original_path),
                 field("digest", &R::digest))
TARN_WIRE_RECORD(tarn_core::changes::digest::Missing, "Missing")
TARN_WIRE_RECORD(tarn_core::changes::digest::Unavailable, "Unavailable")

template <>
struct tarn_core::json::Mapping<tarn_core::changes::digest::Content> {
  static constexpr auto wrapped = &tarn_core::changes::digest::Content::sha256;
};
template <>
struct tarn_core::json::Mapping<tarn_core::changes::digest::Link> {
  static constexpr auto wrapped = &tarn_core::changes::digest::Link::target;
};

// [size, modification time in nanoseconds], the time read and written to 128 bits.
template <>
struct tarn_core::json::detail::Codec<tarn_core::changes::digest::Metadata> {
  using M = tarn_core::changes::digest::Metadata;
  using Pair = std::pair<std::uint64_t, tarn_core::Uint128>;
  static bool read(const Value& v, M& out, ReadContext& cx) {
    Pair p;
    if (!Codec<Pair>::read(v, p, cx)) return false;
    out = M{p.first, p.second};
    return true;
  }
  static Value to_value(const M& m) { return Codec<Pair>::to_value(Pair{m.size, m.mtime_ns}); }
  static void write(std::string& out, const M& m) { Codec<Pair>::write(out, Pair{m.size, m.mtime_ns}); }
};

// A path's digest: {"Content": text}, {"Metadata": [size, time]}, {"Link":
// text}, or the bare "Missing" and "Unavailable".
template <>
struct tarn_core::json::Mapping<tarn_core::changes::Digest> {
  static constexpr std::string_view name = "Digest";
  static constexpr auto tagging = externally_tagged();
  static constexpr std::array<std::string_view, 5> names = {"Content", "Metadata", "Link", "Missing", "Unavailable"};
};
