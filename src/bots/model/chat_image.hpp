#pragma once
// A picture attached to a message, as the UI uploads it and as the message
// keeps it: the message holds only this small record, the PNG lies in the
// conversation's `images` folder under the record's id.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace tarn::bots {

/// A picture as the UI sends it: the file name the person chose and the PNG in Base64.
struct ImageUpload {
  std::string name;
  std::string data;
  friend bool operator==(const ImageUpload&, const ImageUpload&) = default;
};

/// A picture attached to a message.
struct ChatImage {
  std::string id;
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::string> provider;
  friend bool operator==(const ChatImage&, const ChatImage&) = default;
};

/// An upload that passed the check: cleaned name, the PNG bytes as sent, its size.
struct AcceptedImage {
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::ImageUpload> {
  using T = tarn::bots::ImageUpload;
  static constexpr std::string_view name = "ImageUpload";
  static constexpr std::string_view doc =
      " A picture as the UI sends it: the file name the person chose and the PNG in standard Base64.";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("name", &T::name), field("data", &T::data)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::ChatImage> {
  using T = tarn::bots::ChatImage;
  static constexpr std::string_view name = "ChatImage";
  static constexpr auto fields = std::tuple{
      field("id", &T::id), field("name", &T::name), field("width", &T::width), field("height", &T::height),
      field("provider", &T::provider)
          .doc(" User attachments are sent only to the provider chosen when the turn was queued.")};
};
