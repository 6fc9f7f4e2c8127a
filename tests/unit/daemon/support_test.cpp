// Token file, listen address and base64: the small modules the daemon starts from.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "common/session.hpp"
#include "daemon/base64.hpp"
#include "daemon/config.hpp"
#include "daemon/job_reply.hpp"
#include "daemon/job_store.hpp"
#include "daemon/token_file.hpp"
#include "zorv_test/files.hpp"
#include "zorv_test/temp_dir.hpp"

namespace zorv_mivo::daemon {
namespace {

namespace fs = std::filesystem;

using zorv_test::read_file;
using zorv_test::TempDir;

// Uses lstat, so a symlink reports its own mode and not its target's. Masking with 07777 drops the
// file-type bits. On a failed lstat the zeroed stat makes it return 0, which no test expects.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// chmod after writing gives the file exactly this mode, whatever the umask was when it was
// created. The chmod result is not checked.
void write_file(const std::string& path, const std::string& content, unsigned mode) {
  zorv_test::write_file(path, content);
  chmod(path.c_str(), mode);
}

// A token-shaped text that the rows below accept when it sits in a private file, and that other
// tests plant as a token some other daemon wrote.
const std::string KEPT(40, 'k');

// The home does not exist yet, so the call must create the nested directories, make the home 0700
// and the file 0600, and write exactly the returned token. A second call on the same home must
// return that token, not a fresh one.
TEST(TokenFile, FreshTokenInNewPrivateHome) {
  TempDir dir;
  const auto home = (dir.path() / "nested/home").string();
  const auto token = ensure_session_token(home);
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(mode_of(home), 0700u);
  EXPECT_EQ(mode_of(session_file_path(home)), 0600u);
  EXPECT_EQ(read_file(session_file_path(home)), token->value);
  EXPECT_GE(token->value.size(), 32u);  // 256 random bits as hex
  EXPECT_TRUE(is_well_formed_token(token->value));
  EXPECT_EQ(fs::directory_iterator(home)->path().filename(), "gui-session");  // no temporary left behind

  const auto again = ensure_session_token(home);
  EXPECT_EQ(again->value, token->value) << "a valid own token survives a restart";
}

// Each row plants a file with this content and mode, then checks whether the token is kept. The
// first row shows that white space around the token is trimmed, since the value then equals KEPT.
// Every refused row gets a fresh token written over the file, and every row ends with mode 0600.
TEST(TokenFile, KeepsOnlyAPrivateWellFormedFile) {
  const struct {
    const char* what;
    std::string content;
    unsigned mode;
    bool kept;
  } rows[] = {
      {"valid, white space around", "\n " + KEPT + "\t\n", 0600, true},
      {"readable by others", KEPT, 0644, false},
      {"group-writable", KEPT, 0620, false},
      {"too short", "short-token", 0600, false},
      {"blank inside", std::string(20, 'a') + " " + std::string(20, 'b'), 0600, false},
      {"not ASCII", KEPT + "\xC3\xA9", 0600, false},
      {"empty", "", 0600, false},
  };
  // A new TempDir per row, so no row sees the token a previous row left.
  for (const auto& row : rows) {
    TempDir dir;
    const auto path = session_file_path(dir.path().string());
    write_file(path, row.content, row.mode);
    const auto token = ensure_session_token(dir.path().string());
    ASSERT_TRUE(token) << row.what;
    EXPECT_EQ(token->value == KEPT, row.kept) << row.what;
    EXPECT_EQ(mode_of(path), 0600u) << row.what;
    if (!row.kept) {
      EXPECT_EQ(read_file(path), token->value) << row.what;
    }
  }
}

// A link to a private file holding a well-formed token is still refused. The link itself is
// replaced by a non-link, and its target keeps KEPT, so nothing is written through it.
TEST(TokenFile, ReplacesASymlinkInsteadOfFollowingIt) {
  TempDir dir;
  const auto target = (dir.path() / "elsewhere").string();
  write_file(target, KEPT, 0600);
  const auto path = session_file_path(dir.path().string());
  fs::create_symlink(target, path);
  const auto token = ensure_session_token(dir.path().string());
  ASSERT_TRUE(token);
  EXPECT_NE(token->value, KEPT);
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(read_file(target), KEPT) << "the link's target is left untouched";
}

// Opening a FIFO to read waits for a writer, so the call runs on its own thread and must settle
// within five seconds. The FIFO must then be a regular file holding the returned token.
TEST(TokenFile, ReplacesAFifoWithoutBlocking) {
  TempDir dir;
  const auto path = session_file_path(dir.path().string());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  auto settled = std::async(std::launch::async, [&] { return ensure_session_token(dir.path().string()); });
  ASSERT_EQ(settled.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "blocked on the FIFO";
  const auto token = settled.get();
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(read_file(path), token->value);
}

// A 0777 home is narrowed to 0700. As root, a home chowned to ids 65534 must be refused with exit
// code 1 and a message naming another owner, and no token file may appear in it.
TEST(TokenFile, SecuresTheHome) {
  TempDir dir;
  const auto loose = (dir.path() / "loose").string();
  fs::create_directory(loose);
  chmod(loose.c_str(), 0777);
  ASSERT_TRUE(ensure_session_token(loose));
  EXPECT_EQ(mode_of(loose), 0700u) << "others could swap the token";

  // The skip comes after the first half, so non-root runs still check the 0777 case.
  if (geteuid() != 0) GTEST_SKIP() << "a home of another user needs root to set up";
  const auto foreign = (dir.path() / "foreign").string();
  fs::create_directory(foreign);
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  const auto refused = ensure_session_token(foreign);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().exit_code, 1);
  EXPECT_NE(refused.error().message.find("belongs to another user"), std::string::npos) << refused.error().message;
  EXPECT_FALSE(fs::exists(session_file_path(foreign)));
}

// Eight threads race to create the same home and token. All must return one token, and the file
// must hold it. value() throws on a failed call, and get() carries that into the test.
TEST(TokenFile, DaemonsStartingTogetherAgreeOnOneToken) {
  TempDir dir;
  const auto home = (dir.path() / "home").string();
  std::vector<std::future<std::string>> starts;
  for (int i = 0; i < 8; ++i) {
    starts.push_back(std::async(std::launch::async, [&home] { return ensure_session_token(home).value().value; }));
  }
  std::set<std::string> tokens;
  for (auto& s : starts) tokens.insert(s.get());
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(read_file(session_file_path(home)), *tokens.begin());
}

// Replaces the file at once, as an editor or another program would.
void replace_file(const std::string& path, const std::string& content) {
  // Renaming a sibling over the path swaps in a new file in one step. A reader sees either the old
  // file or the new one, never a half-written one.
  write_file(path + ".new", content, 0600);
  fs::rename(path + ".new", path);
}

// An exclusive lock on a file or directory, as another process holds it.
class HeldLock {
 public:
  // A read-only descriptor is enough for flock on a file or a directory. LOCK_NB makes a
  // conflicting lock fail at once, which the EXPECT reports, instead of waiting. A failed open
  // leaves fd_ at -1, which flock rejects.
  HeldLock(const std::string& path, int operation) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_EQ(flock(fd_, operation | LOCK_NB), 0) << path;
  }
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  // Setting fd_ to -1 lets release run twice, once explicitly and once in the destructor, while
  // closing only once. Closing drops the flock.
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Members initialize in declaration order: directory, home path, token path, then session_.
// Building session_ creates the home and token, and value() throws if that fails. token_ copies
// the text before a test moves session_ into a TokenKeeper.
class TokenKeeperTest : public testing::Test {
 protected:
  // The keeper's checking interval; tests wait multiples of it so the keeper looks several times.
  static constexpr std::chrono::milliseconds PERIOD{20};
  // A private home whose private file holds the keeper's token. Only a
  // regular file is read: opening a FIFO to read would wait for a writer.
  bool holds_token() const {
    // The && chain stops at the first false check, so read_file runs only after lstat has shown a
    // regular file. A file readable by others, or a loosened home, counts as not restored.
    struct stat file {
    }, home{};
    return lstat(path_.c_str(), &file) == 0 && S_ISREG(file.st_mode) && (file.st_mode & 07777) == 0600 &&
           stat(home_.c_str(), &home) == 0 && (home.st_mode & 07777) == 0700 && read_file(path_) == token_;
  }
  // Polls (boundedly) until the file holds the keeper's token again.
  bool restored() const {
    // At most 500 polls of 10 ms, about five seconds, then one final check.
    for (int i = 0; i < 500 && !holds_token(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return holds_token();
  }
  // rm -rf: it may find the home not empty when the keeper has just written
  // into it, and is then run again.
  void remove_home() const {
    std::error_code error;
    // The comma operator runs remove_all and then tests the error it set. The loop retries up to
    // 100 times while the error stays set.
    for (int i = 0; i < 100 && (fs::remove_all(home_, error), error); ++i) {
    }
    EXPECT_FALSE(error) << error.message();
  }
  TempDir dir_;
  const std::string home_ = (dir_.path() / "home").string();
  const std::string path_ = session_file_path(home_);
  SessionToken session_ = ensure_session_token(home_).value();
  const std::string token_ = session_.value;
};

// Each change starts from a restored state, checked by the ASSERT, so a failure is charged to the
// change that caused it.
TEST_F(TokenKeeperTest, PutsItsOwnTokenBackWhateverHappensToTheFile) {
  const TokenKeeper keeper(home_, std::move(session_), PERIOD);
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"deleted", [&] { fs::remove(path_); }},
      {"replaced by a malformed file", [&] { replace_file(path_, "spoilt"); }},
      {"replaced by another well-formed token", [&] { replace_file(path_, KEPT); }},
      {"overwritten in place with another token", [&] { write_file(path_, KEPT, 0600); }},
      {"replaced by a FIFO",
       [&] {
         fs::remove(path_);
         mkfifo(path_.c_str(), 0600);
       }},
      {"made readable by others", [&] { chmod(path_.c_str(), 0644); }},
      {"home removed with everything in it", [&] { remove_home(); }},
      {"home moved away", [&] { fs::rename(home_, home_ + ".old"); }},
  };
  for (const auto& [what, change] : changes) {
    ASSERT_TRUE(restored()) << "before: " << what;
    change();
    EXPECT_TRUE(restored()) << what;
  }
}

TEST_F(TokenKeeperTest, LeavesTheTokenOfAnotherLiveDaemonAlone) {
  const TokenKeeper keeper(home_, std::move(session_), PERIOD);
  // A daemon started while the file was missing wrote its own token and holds
  // its mark on the file.
  replace_file(path_, KEPT);
  HeldLock other_daemon(path_, LOCK_SH);
  std::this_thread::sleep_for(PERIOD * 10);  // the keeper looks several times meanwhile
  EXPECT_EQ(read_file(path_), KEPT);
  other_daemon.release();  // that daemon has ended
  EXPECT_TRUE(restored());
}

// The keeper sits in an optional so it can be destroyed on another thread, with a bound on how
// long stopping takes. While another descriptor holds an exclusive flock on the home, the keeper
// must not recreate the deleted file. Its destruction must still finish within 20 seconds.
TEST_F(TokenKeeperTest, StopsAtOnceWhileAnotherProcessHoldsTheHomesLock) {
  std::optional<TokenKeeper> keeper(std::in_place, home_, std::move(session_), PERIOD);
  HeldLock other_process(home_, LOCK_EX);
  fs::remove(path_);
  std::this_thread::sleep_for(PERIOD * 10);  // the keeper wants the lock meanwhile
  EXPECT_FALSE(fs::exists(path_)) << "written without the home's lock";
  auto stopped = std::async(std::launch::async, [&keeper] { keeper.reset(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "stop waited for the lock";
  // This happens before the future is destroyed, so even a keeper blocked on the lock can end and
  // the test cannot hang.
  other_process.release();
}

TEST(ListenAddress, AcceptsOnlyLoopback) {
  const struct {
    const char* text;
    const char* host;  // nullptr: refused
    std::uint16_t port;
  } rows[] = {
      {"127.0.0.1:9860", "127.0.0.1", 9860},
      {"localhost:1", "127.0.0.1", 1},
      {"[::1]:65535", "::1", 65535},
      {"127.1.2.3:80", "127.1.2.3", 80},
      {"0.0.0.0:9860", nullptr, 0},
      {"192.168.1.2:9860", nullptr, 0},
      {"[::]:9860", nullptr, 0},
      {"example.com:9860", nullptr, 0},
      {"127.0.0.1", nullptr, 0},
      {"127.0.0.1:", nullptr, 0},
      {"127.0.0.1:0", nullptr, 0},
      {"127.0.0.1:65536", nullptr, 0},
      {"127.0.0.1:98x", nullptr, 0},
      {"::1:9860", nullptr, 0},
  };
  for (const auto& row : rows) {
    const auto parsed = parse_listen_address(row.text);
    ASSERT_EQ(parsed.has_value(), row.host != nullptr) << row.text;
    if (row.host != nullptr) {
      EXPECT_EQ(parsed->host, row.host) << row.text;
      EXPECT_EQ(parsed->port, row.port) << row.text;
    } else {
      EXPECT_EQ(parsed.error().exit_code, 2) << row.text;
      EXPECT_NE(parsed.error().message.find(row.text), std::string::npos);
    }
  }
}

// Comma-separated name=value pairs overwrite only the Limits fields they name: grace and stall in
// milliseconds, budget in MiB. Each refused text must fail with exit code 2. The refused texts
// include a missing or empty value, a unit suffix, a negative number, an unknown name, zero
// conversions and an empty item between commas.
TEST(LimitSettings, ReplaceOnlyWhatTheyNameAndRefuseAnythingElse) {
  Limits limits;
  ASSERT_TRUE(apply_limit_settings("grace=250,stall=40,connections=7,conversions=2,budget=48", limits));
  EXPECT_EQ(limits.shutdown_grace, std::chrono::milliseconds(250));
  EXPECT_EQ(limits.reply_stall, std::chrono::milliseconds(40));
  EXPECT_EQ(limits.max_connections, 7u);
  EXPECT_EQ(limits.conversion_threads, 2u);
  EXPECT_EQ(limits.conversion_budget, 48 * MiB);
  EXPECT_EQ(limits.head_deadline, Limits().head_deadline) << "not named, not changed";
  for (const char* bad : {"grace", "grace=", "grace=1s", "grace=-1", "speed=3", "conversions=0", "idle=5,,head=1"}) {
    Limits untouched;
    const auto refused = apply_limit_settings(bad, untouched);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().exit_code, 2) << bad;
  }
}

// Going by the messages, the first argument is the wanted cap and the second the descriptor limit.
// A limit of 1,048,576 keeps 1024. A limit of 1024 gives 1024 minus RESERVED_DESCRIPTORS. A limit
// of 200 gives 100.
TEST(LimitSettings, TheConnectionCapLeavesDescriptorsForEverythingElse) {
  EXPECT_EQ(connection_cap(1024, 1'048'576), 1024u) << "a raised limit keeps the cap";
  EXPECT_EQ(connection_cap(1024, 1024), 1024u - RESERVED_DESCRIPTORS) << "the common desktop limit";
  EXPECT_EQ(connection_cap(1024, 200), 100u) << "a tiny limit is shared";
}

// Lengths 0 to 4 meet every remainder of the length modulo 3, and the last input holds a NUL and
// high bytes. Decoding accepts missing padding, but refuses white space, the URL-safe - and _,
// padding before the end, lengths one over a multiple of four, padding alone and other stray
// characters.
TEST(Base64, RoundTripsAndRefusesDamage) {
  for (const std::string& bytes :
       std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\0\xFF\x10\x80", 4)}) {
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
  }
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_decode("Zm8"), "fo") << "padding may be left out";
  for (const char* bad : {"Zm9v YmFy", "Zm9v\nYmFy", "Zm9v-_", "Zm=9v", "Z", "Zm9vY", "====", "Zm9v!"}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

// The reply is written into one buffer sized in advance: a text longer than
// the size asked for would make the buffer grow, copying the whole reply.
TEST(JobReply, FitsTheBufferSizedForItWhateverTheNames) {
  const struct {
    const char* what;
    std::string id, filename;
    bool passed;
  } rows[] = {
      {"empty names", "", "", false},
      {"one-letter name", "p-1", "a", false},
      {"ordinary name", "0123abcd-17", "photo.PNG", true},
      {"control characters", "p-2", std::string(40, '\x01'), false},
      {"quotes and backslashes", "p-3", std::string(30, '"') + std::string(30, '\\'), true},
      {"non-ASCII", "p-4", "\xC3\xA9t\xC3\xA9.png", true},
  };
  // Sizes 0 to 3 meet each base64 remainder. The three lengths bytes, bytes + 1 and bytes + 2
  // differ, so a size counted from the wrong field would show.
  for (const auto& row : rows) {
    for (const std::size_t bytes : {0, 1, 2, 3, 1000}) {
      const std::string png(bytes, 'p');
      const auto size = latest_reply_size(row.id, row.filename, bytes, bytes + 1, bytes + 2);
      const auto text = latest_reply_text(row.id, row.filename, png, row.passed, std::string(bytes + 1, 's'),
                                          std::string(bytes + 2, 'd'));
      EXPECT_LE(text.size(), size) << row.what << ", " << bytes << " bytes";
      // Without exceptions, bad JSON parses to a discarded value, which is not an object. The
      // ASSERT therefore also catches broken escaping of quotes, backslashes, control characters
      // or non-ASCII names.
      const auto job = nlohmann::json::parse(text, nullptr, false);
      ASSERT_TRUE(job.is_object()) << row.what;
      EXPECT_EQ(job["job"]["filename"], row.filename) << row.what;
      EXPECT_EQ(job["job"]["job_id"], row.id) << row.what;
      EXPECT_EQ(job["job"]["exact_match"]["passed"], row.passed) << row.what;
      EXPECT_EQ(job["job"]["source_data_url"], "data:image/png;base64," + base64_encode(png)) << row.what;
      EXPECT_EQ(job["job"]["artifacts"]["pdf_data_url"],
                "data:application/pdf;base64," + base64_encode(std::string(bytes + 2, 'd')))
          << row.what;
    }
  }
}

// Ids from a store made with p start with p-. After three publishes the first job must be
// released. latest_after returns the newest job, as the same pointer, for an empty, older or
// unknown id. It returns nullptr for the newest job's own id or an empty store.
TEST(JobStore, HoldsOnlyTheNewestJob) {
  JobStore store("p");
  EXPECT_EQ(store.latest_after(""), nullptr);
  std::weak_ptr<const PublishedJob> first;
  std::string last;
  for (int i = 0; i < 3; ++i) {
    auto job = std::make_shared<PublishedJob>();
    job->id = last = store.next_id();
    job->latest_reply = R"({"job":{"job_id":")" + last + R"("}})";
    if (i == 0) first = job;
    store.publish(std::move(job));
  }
  EXPECT_TRUE(first.expired()) << "an older job is let go once a newer one is published";
  EXPECT_TRUE(last.starts_with("p-"));
  const auto newest = store.latest_after("");
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(newest->job(), R"({"job_id":")" + last + R"("})");
  EXPECT_EQ(store.latest_after("p-1"), newest) << "an older or unknown id gets the newest, shared, not copied";
  EXPECT_EQ(store.latest_after(last), nullptr) << "nothing newer than the newest";
}

}  // namespace
}  // namespace zorv_mivo::daemon
