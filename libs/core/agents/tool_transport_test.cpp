/*
 * Runs the tool-call client against a small Unix socket server and checks the read limits, the
 * sentence that each failure becomes, and how image results are saved. The server's thread takes
 * one connection, records the request and sends fixed bytes, while TARN_HOOK_SOCKET and
 * TARN_HOOK_TOKEN lead call_tool to it. The image tests need no server: they hand JSON to
 * save_tool_image with a folder under a fresh temporary root, then look at the bytes, modes and
 * errors that result.
 */
#include "core/agents/tool_transport.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "support/temp_env.hpp"
#include "support/machine_needs.hpp"

namespace tarn_core::agents {
namespace {

using namespace std::chrono_literals;
using tool_transport::call_tool;
using tool_transport::ToolCallContext;
using tool_transport::read_limit_for;
using tool_transport::save_tool_image;

// The parse result is dereferenced unchecked, so the text has to be valid JSON.
json::Value parsed(std::string_view text) { return *json::parse(text); }

// Answers one connection with `answer` after reading the request head and body.
// With `reset`, it closes once the request is there without reading it, so the
// client's read fails with a reset instead of ending.
class OneAnswerServer {
 public:
  // The socket is bound and listening before the constructor returns, so a client may connect at
  // once, even if the thread has not reached accept yet.
  explicit OneAnswerServer(std::string answer, bool reset = false)
      : path_((test_support::make_temp_dir("tool") / "hub.sock").string()) {
    listen_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path has to be shorter than sun_path; the zeroed address supplies its terminator.
    std::memcpy(address.sun_path, path_.data(), path_.size());
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listen_, 4), 0);
    thread_ = std::thread([this, answer = std::move(answer), reset] {
      const int fd = ::accept(listen_, nullptr, nullptr);
      char buffer[65536];
      while (request_.find("\r\n\r\n") == std::string::npos) {
        // A peek leaves the request queued in the socket, and on Linux closing a Unix stream
        // socket with unread bytes gives the peer ECONNRESET.
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, reset ? MSG_PEEK : 0);
        if (got <= 0) break;
        // The next peek returns the queued bytes from the start again, so the earlier copy is
        // dropped instead of being doubled.
        if (reset) request_.clear();
        request_.append(buffer, static_cast<std::size_t>(got));
      }
      (void)::write(fd, answer.data(), answer.size());
      ::close(fd);
    });
  }
  ~OneAnswerServer() {
    // Waits for the thread, which sits in accept until a client comes: a server that nobody
    // connects to would block here.
    thread_.join();
    ::close(listen_);
  }
  const std::string& path() const { return path_; }
  // Joining first makes the thread's writes to request_ complete and visible. The empty thread put
  // in its place gives the destructor something to join, as joining a thread twice throws.
  std::string request() {
    thread_.join();
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  std::string path_;
  int listen_ = -1;
  std::thread thread_;
  std::string request_;
};

TEST(ToolTransport, ReadLimits) {
  // 600 s plus the 30 s margin is already above the 120 s floor.
  EXPECT_EQ(read_limit_for(parsed(R"({"waitSeconds":600})")), 630s);
  // A wait of 10 gives 40 s, which the floor lifts to 120 s. A negative or fractional wait, a
  // missing key and arguments that are no object end at the floor too.
  for (const char* small : {R"({"waitSeconds":10})", R"({"waitSeconds":-5})", R"({"waitSeconds":1.5})", "{}", "7"}) {
    EXPECT_EQ(read_limit_for(parsed(small)), 120s) << small;
  }
  // This integer is past the 64-bit range; a limit of over a year shows that it neither wrapped
  // around nor fell back to the floor.
  EXPECT_GT(read_limit_for(parsed(R"({"waitSeconds":99999999999999999999999})")), std::chrono::hours(24 * 365));
}

TEST(ToolTransport, AnswersBecomeResultsOrFixedSentences) {
  const ToolCallContext context{std::string("s1"), std::nullopt};
  struct Case {
    std::string answer;
    std::string message;  // empty: success
    bool reset = false;
  };
  // The second answer stops before the blank line that ends a response head, so it is unreadable
  // in spite of its 200. The 500 case shows the status line copied whole into the sentence.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"ok\":true}", ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0", "Tarn sent an unreadable answer."},
      {"HTTP/1.1 404 Not Found\r\n\r\n",
       "Tarn does not know this terminal any more. Start the agent from a Tarn terminal again."},
      {"HTTP/1.1 401 Unauthorized\r\n\r\n",
       "Tarn refused this call: the terminal's token is stale. Restart the agent from Tarn."},
      {"HTTP/1.1 503 Service Unavailable\r\n\r\n", "The Tarn browser is not ready yet. Try again in a moment."},
      {"HTTP/1.1 500 Internal Server Error\r\n\r\n", "Tarn could not run the tool (HTTP/1.1 500 Internal Server Error)."},
      {"\xff", "Tarn did not answer in time."},
      // A hub that ends without a byte of answer, as one whose process quits.
      {"", "The Tarn desktop did not answer. Check the connection."},
      {"", "The Tarn desktop did not answer. Check the connection.", true},
  };
  for (const Case& c : cases) {
    // Each case needs its own server, since one answers a single connection. Declared before the
    // environment guards, it is destroyed after them, once call_tool has returned.
    OneAnswerServer server(c.answer, c.reset);
    test_support::ScopedEnv socket("TARN_HOOK_SOCKET", server.path().c_str());
    test_support::ScopedEnv token("TARN_HOOK_TOKEN", "tok");
    auto result = call_tool(context, "browser_snapshot", parsed(R"({"a":1})"));
    if (c.message.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(json::write(*result), R"({"ok":true})");
      const std::string request = server.request();
      EXPECT_TRUE(request.starts_with("POST /agent-tool HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                      "X-Tarn-Token: tok\r\n"))
          << request;
      // An absent agent is sent as null, not left out, and the arguments are nested unchanged.
      EXPECT_TRUE(request.ends_with(R"({"sessionId":"s1","agent":null,"tool":"browser_snapshot","arguments":{"a":1}})"));
    } else {
      ASSERT_FALSE(result) << c.answer;
      EXPECT_EQ(result.error(), c.message) << c.answer << (c.reset ? " (reset)" : "");
    }
  }
  // With a session but an empty token the call ends as unreachable. Without a session id that
  // failure's own sentence wins, although the token is still empty.
  test_support::ScopedEnv token("TARN_HOOK_TOKEN", "");
  EXPECT_EQ(call_tool(context, "t", json::Value()).error(), "Could not reach Tarn. Check that the app is still open.");
  EXPECT_TRUE(call_tool({}, "t", json::Value()).error().starts_with("The Tarn browser is only available"));
}

TEST(ToolTransport, SavesImages) {
  const auto root = test_support::make_temp_dir("img");
  const auto folder = tool_transport::image_folder(root);
  // The effective user id in the name keeps users apart who share one temporary root.
  EXPECT_EQ(folder.filename().string(), "tarn-images-" + std::to_string(::geteuid()));
  // "aGk=" is the two bytes "hi", so saving does not depend on real picture data; image/gif gets
  // the .png extension.
  auto png = save_tool_image(parsed(R"({"data":"aGk=","mimeType":"image/gif"})"), folder);
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->extension(), ".png");
  EXPECT_EQ(test_support::read_file(*png), "hi");
  EXPECT_EQ(save_tool_image(parsed(R"({"data":"aGk=","mimeType":"image/jpeg"})"), folder)->extension(), ".jpg");
  // A number under `data` counts as no data, while a string that is not Base64 gets the decoding
  // message.
  EXPECT_EQ(save_tool_image(parsed(R"({"data":5})"), folder).error(), "an image came without its data");
  EXPECT_TRUE(save_tool_image(parsed(R"({"data":"a*b"})"), folder).error().starts_with("could not decode an image: "));
}

// The folder is in the shared temporary folder: no other user may read the
// pictures, or own the folder, or point it elsewhere.
TEST(ToolTransport, ImagesStayPrivateToThisUser) {
  const auto root = test_support::make_temp_dir("img");
  const auto folder = tool_transport::image_folder(root);
  auto saved = save_tool_image(parsed(R"({"data":"aGk="})"), folder);
  ASSERT_TRUE(saved) << saved.error();
  struct stat info {};
  ASSERT_EQ(::stat(saved->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A folder that exists already with a wider mode is not refused when this user owns it: the save
  // narrows 0777 to 0700.
  const auto opened_up = tool_transport::image_folder(test_support::make_temp_dir("img"));
  std::filesystem::create_directory(opened_up);
  ::chmod(opened_up.c_str(), 0777);
  ASSERT_TRUE(save_tool_image(parsed(R"({"data":"aGk="})"), opened_up));
  ASSERT_EQ(::stat(opened_up.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  const auto elsewhere = test_support::make_temp_dir("elsewhere");
  const auto linked = tool_transport::image_folder(test_support::make_temp_dir("img"));
  std::filesystem::create_directory_symlink(elsewhere, linked);
  auto through_link = save_tool_image(parsed(R"({"data":"aGk="})"), linked);
  ASSERT_FALSE(through_link);
  EXPECT_TRUE(through_link.error().starts_with("could not create " + linked.string() + ": ")) << through_link.error();
  // An empty target shows that the refusal came before anything was written through the link.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));

  // Giving a folder to another user takes root, so this stands ahead of the chown.
  TARN_NEED_ROOT();
  const auto foreign = tool_transport::image_folder(test_support::make_temp_dir("img"));
  std::filesystem::create_directory(foreign);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  // Root could write here whatever the mode, so the refusal has to come from comparing the owner.
  auto refused = save_tool_image(parsed(R"({"data":"aGk="})"), foreign);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "could not create " + foreign.string() + ": " + foreign.string() + " belongs to another user");
  EXPECT_TRUE(std::filesystem::is_empty(foreign));
}

}  // namespace
}  // namespace tarn_core::agents
