/*
 * Checks the generated context from three sides: the structured fields, the decoded window icon,
 * and the JSON text parsed back as a reader of the settings would see it. The contexts are built
 * over an empty asset table, since nothing checked here looks up an asset. The member and text_at
 * helpers walk the parsed document, and from_base64 unpacks the updater key so that its layout and
 * its signature can be checked byte by byte.
 */
#include "shell/application_context.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <sodium.h>

#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>

#include "core/json.hpp"
#include "shell/updater_key.hpp"
#include "support/temp_env.hpp"

namespace tarn::shell {
namespace {

TEST(ApplicationContext, ConfiguresTheMainWindow) {
  const AssetTable empty{};
  const ApplicationContext context = generated_context(empty);
  ASSERT_EQ(context.config.windows.size(), 1u);
  const WindowConfig& main = context.config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Tarn");
  EXPECT_EQ(std::make_pair(main.width, main.height), std::make_pair(1280, 800));
  EXPECT_EQ(std::make_pair(main.min_width, main.min_height), std::make_pair(900, 560));
  EXPECT_EQ(context.config.identifier, kApplicationId);
  EXPECT_TRUE(context.config.identifier.ends_with(".tarn-ide"));
  EXPECT_EQ(context.config.version, "0.9.18");
}

// The builder measures its own thread from inside, then a second builder throws to show that the
// exception comes back as an error text.
TEST(ApplicationContext, BuildsOnAnEightMebibyteThread) {
  const AssetTable empty{};
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  auto built = build_on_context_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(caller, pthread_self());
    return generated_context(empty);
  });
  ASSERT_TRUE(built);
  EXPECT_TRUE(other_thread);
  // At least, not exactly: the system may report a larger stack than was requested.
  EXPECT_GE(stack, 8u * 1024 * 1024);

  auto failed = build_on_context_thread([]() -> ApplicationContext { throw std::runtime_error("boom"); });
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("panicked during its creation"), std::string::npos);
}

namespace json = tarn_core::json;

// Follows the keys one object at a time. Gives null as soon as a key is absent or the value
// reached is not an object, and the root itself for an empty path. The pointer leads into root,
// which must stay alive while it is used.
const json::Value* member(const json::Value& root, std::initializer_list<std::string_view> path) {
  const json::Value* at = &root;
  for (std::string_view key : path) {
    const json::Object* object = at->as_object();
    at = object ? object->find(key) : nullptr;
    if (at == nullptr) {
      return nullptr;
    }
  }
  return at;
}

// An absent value and one that is not a string both become "<missing>", so a failed comparison
// prints something readable and no null is dereferenced.
std::string text_at(const json::Value& root, std::initializer_list<std::string_view> path) {
  const json::Value* value = member(root, path);
  return value && value->as_string() ? *value->as_string() : std::string("<missing>");
}

// Decoded Base64 is never longer than its text, so a buffer of the text's size is enough. No
// characters are ignored and no end pointer is passed, which makes libsodium refuse any text it
// can't decode to the end. A failure gives an empty vector, which the callers' size checks catch.
std::vector<unsigned char> from_base64(std::string_view text) {
  std::vector<unsigned char> out(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  out.resize(length);
  return out;
}

TEST(ApplicationContext, WindowIconIsTheIconSetsSmallPng) {
  const AssetTable empty{};
  const ApplicationContext context = generated_context(empty);
  ASSERT_EQ(context.icon.width, 32);
  ASSERT_EQ(context.icon.height, 32);
  // 32 x 32 pixels of 4 bytes each: 4096 bytes.
  ASSERT_EQ(context.icon.rgba.size(), 4096u);

  // gdk-pixbuf decodes the PNG independently of the build-time tool.
  GError* error = nullptr;
  GdkPixbuf* png = gdk_pixbuf_new_from_file((test_support::source_dir() / "icons/32x32.png").c_str(), &error);
  ASSERT_NE(png, nullptr) << (error ? error->message : "");
  ASSERT_EQ(gdk_pixbuf_get_width(png), 32);
  ASSERT_EQ(gdk_pixbuf_get_height(png), 32);
  ASSERT_EQ(gdk_pixbuf_get_n_channels(png), 4);
  ASSERT_EQ(gdk_pixbuf_get_bits_per_sample(png), 8);
  const int stride = gdk_pixbuf_get_rowstride(png);
  const guchar* pixels = gdk_pixbuf_read_pixels(png);
  // Compared row by row because gdk-pixbuf may pad its rows: a row starts at y * stride in the
  // PNG's pixels, but at y * 128 (32 pixels of 4 bytes) in the packed icon.
  for (int y = 0; y < 32; ++y) {
    EXPECT_EQ(std::memcmp(pixels + y * stride, context.icon.rgba.data() + y * 128, 128), 0) << "row " << y;
  }
  g_object_unref(png);

  GdkPixbuf* made = window_icon_pixbuf(context.icon);
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(made));
  EXPECT_EQ(gdk_pixbuf_get_rowstride(made), 128);
  EXPECT_EQ(std::memcmp(gdk_pixbuf_read_pixels(made), context.icon.rgba.data(), 4096), 0);
  g_object_unref(made);
  // 32 x 31 pixels would take 3968 bytes, so the 4096 given do not fit the stated size and no
  // pixbuf is made.
  EXPECT_EQ(window_icon_pixbuf(WindowIcon{32, 31, context.icon.rgba}), nullptr);

  apply_default_window_icon(context.icon);
  GList* icons = gtk_window_get_default_icon_list();
  ASSERT_EQ(g_list_length(icons), 1u);
  EXPECT_EQ(gdk_pixbuf_get_width(GDK_PIXBUF(icons->data)), 32);
  // Frees the list cells alone; the icons in it still belong to GTK.
  g_list_free(icons);
}

TEST(ApplicationContext, ConfigurationTextHoldsAMinisignUpdaterKey) {
  ASSERT_GE(sodium_init(), 0);
  const AssetTable empty{};
  const ApplicationContext context = generated_context(empty);
  auto parsed = json::parse(context.config.text);
  ASSERT_TRUE(parsed) << parsed.error().message;

  const std::string pubkey = text_at(*parsed, {"plugins", "updater", "pubkey"});
  // 152 Base64 characters are 38 groups of 4, holding up to 114 bytes. The file checked below
  // takes 113: a 39-byte prefix, 16 hex digits, a newline, 56 key characters and a last newline.
  ASSERT_EQ(pubkey.size(), 152u);
  const std::vector<unsigned char> file = from_base64(pubkey);
  const std::string text(file.begin(), file.end());
  ASSERT_TRUE(text.ends_with('\n'));
  const std::size_t first_end = text.find('\n');
  // The second search runs backwards from just before the final newline. When it meets the same
  // newline as the first search, there is no other between them.
  ASSERT_EQ(first_end, text.find_last_of('\n', text.size() - 2)) << "exactly two lines";
  const std::string comment = text.substr(0, first_end);
  const std::string key_line = text.substr(first_end + 1, text.size() - first_end - 2);

  const std::string prefix = "untrusted comment: minisign public key ";
  ASSERT_TRUE(comment.starts_with(prefix)) << comment;
  const std::string id_hex = comment.substr(prefix.size());
  ASSERT_EQ(id_hex.size(), 16u);
  ASSERT_EQ(id_hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id_hex;

  ASSERT_EQ(key_line.size(), 56u);
  const std::vector<unsigned char> key = from_base64(key_line);
  // 2 bytes of algorithm, 8 of key id and 32 of Ed25519 key make 42, which is exactly the 56
  // Base64 characters checked above (14 groups of 3 bytes).
  ASSERT_EQ(key.size(), 2u + 8u + crypto_sign_PUBLICKEYBYTES);
  EXPECT_EQ(key[0], 'E');
  EXPECT_EQ(key[1], 'd');
  std::uint64_t key_id = 0;
  // Starts at the highest byte, so that key[2] ends up lowest: bytes 34 12 followed by six zeros
  // would give 0x1234, the order in which the comment's hex digits are written.
  for (int i = 9; i >= 2; --i) {
    key_id = (key_id << 8) | key[static_cast<std::size_t>(i)];
  }
  EXPECT_EQ(key_id, std::stoull(id_hex, nullptr, 16)) << "the comment names the key id, little-endian";

  // The public key follows the 2 + 8 bytes checked above.
  const unsigned char* ed25519 = key.data() + 10;
  EXPECT_EQ(crypto_core_ed25519_is_valid_point(ed25519), 1);
  // Made by updater_keygen with the secret half, which is not in the repository.
  constexpr std::string_view kCheckSignature =
      "d6d98b283a7d7c2857c4096aab408fddd44a5100da82e83295f8a2854d083917"
      "e93051be4f41ff5ec655d91a247c391d63c13a5ed47c1452d96b7a2cadf11c08";
  unsigned char signature[crypto_sign_BYTES];
  ASSERT_EQ(sodium_hex2bin(signature, sizeof signature, kCheckSignature.data(), kCheckSignature.size(), nullptr,
                           nullptr, nullptr),
            0);
  // A valid point alone would not show that this is the right key. The signature verifies only if
  // the embedded key matches the secret key that signed the check message.
  EXPECT_EQ(crypto_sign_verify_detached(signature,
                                        reinterpret_cast<const unsigned char*>(kUpdaterKeyCheckMessage.data()),
                                        kUpdaterKeyCheckMessage.size(), ed25519),
            0);
}

TEST(ApplicationContext, ConfigurationTextDescribesTheProgram) {
  const AssetTable empty{};
  const ApplicationContext context = generated_context(empty);
  auto parsed = json::parse(context.config.text);
  ASSERT_TRUE(parsed) << parsed.error().message;
  const json::Value& doc = *parsed;

  EXPECT_EQ(text_at(doc, {"product_name"}), "Tarn");
  EXPECT_EQ(text_at(doc, {"version"}), "0.9.18");
  EXPECT_EQ(text_at(doc, {"identifier"}), kApplicationId);

  const json::Value* windows = member(doc, {"windows"});
  ASSERT_TRUE(windows && windows->as_array());
  ASSERT_EQ(windows->as_array()->size(), 1u);
  const json::Value& main = windows->as_array()->front();
  EXPECT_EQ(member(main, {"label"}), nullptr) << "the default label \"main\" is not written";
  EXPECT_EQ(member(main, {"url"}), nullptr) << "the default address is not written";
  EXPECT_EQ(text_at(main, {"title"}), "Tarn");
  // Gives -1 for an absent or non-integer value, which none of the expected sizes equals.
  const auto number = [&](std::string_view key) {
    const json::Value* value = member(main, {key});
    return value ? value->as_i64().value_or(-1) : -1;
  };
  EXPECT_EQ(number("width"), 1280);
  EXPECT_EQ(number("height"), 800);
  EXPECT_EQ(number("min_width"), 900);
  EXPECT_EQ(number("min_height"), 560);
  // Title, width, height and the two minimums. Together with the checks above, this count rules
  // out any further key.
  EXPECT_EQ(main.as_object()->size(), 5u) << "no other window property is set";

  const json::Value* csp = member(doc, {"security", "content_security_policy"});
  ASSERT_NE(csp, nullptr);
  EXPECT_TRUE(csp->is_null());

  const json::Value* endpoints = member(doc, {"plugins", "updater", "endpoints"});
  ASSERT_TRUE(endpoints && endpoints->as_array());
  ASSERT_EQ(endpoints->as_array()->size(), 1u);
  const std::string* endpoint = endpoints->as_array()->front().as_string();
  ASSERT_NE(endpoint, nullptr);
  EXPECT_TRUE(endpoint->starts_with(std::string(kUpdateServiceOrigin) + "/api/"));
  // The double-braced names must stand in the text unreplaced: they are placeholders in the
  // address, not values known when the context is built.
  EXPECT_TRUE(endpoint->ends_with("/api/update/{{target}}/{{arch}}/{{current_version}}?channel=stable"));
  EXPECT_EQ(text_at(doc, {"plugins", "updater", "windows", "install_mode"}), "passive");

  const json::Value* icons = member(doc, {"packaging", "icons"});
  ASSERT_TRUE(icons && icons->as_array());
  ASSERT_EQ(icons->as_array()->size(), 5u);
  for (const json::Value& icon : *icons->as_array()) {
    ASSERT_NE(icon.as_string(), nullptr);
    // The icon paths are relative to the source folder, so a renamed or deleted icon file fails
    // here.
    EXPECT_TRUE(std::filesystem::is_regular_file(test_support::source_dir() / *icon.as_string()))
        << *icon.as_string();
  }
  EXPECT_EQ(text_at(doc, {"packaging", "resources", "remote-server-assets/"}), "remote-server/");
  const json::Value* update_files = member(doc, {"packaging", "update_files"});
  ASSERT_NE(update_files, nullptr);
  EXPECT_EQ(update_files->as_bool(), true);
}

}  // namespace
}  // namespace tarn::shell
