// share_file and open_url against the real folders, a D-Bus bus of the test's
// own with a file manager answering ShowItems, and the real default-handler
// route of the program (GIO) pointed at a recording application.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/launch.hpp"
#include "platform/paths.hpp"
#include "services/host_services.hpp"
#include "support/desktop_fixtures.hpp"

namespace merkabo::services {
namespace {

using testing::Child;
using testing::EnvOverride;
using testing::readFile;
using testing::TempFolder;
using testing::writeText;

// Builds the JSON arguments of share_file, with the file's bytes as an array of numbers from 0 to
// 255: "hola" becomes [104,111,108,97]. The text member is the same in each call, as the tests
// here look only at the file and its name.
std::string shareArgs(const std::string& filename, const std::string& bytes) {
  json::Document args(rapidjson::kObjectType);
  auto& a = args.GetAllocator();
  json::Value data(rapidjson::kArrayType);
  // The loop variable is an unsigned char so that bytes above 0x7f stay positive: 0xff is pushed
  // as 255, while a signed char would give -1 and turn into a huge unsigned number.
  for (const unsigned char c : bytes) data.PushBack(static_cast<unsigned>(c), a);
  args.AddMember("data", data, a);
  args.AddMember("filename", json::string(filename, a), a);
  args.AddMember("text", json::string("Mira nuestro catálogo", a), a);
  return jsonText(args);
}

// Lists the direct children of a folder, in no particular order, so callers take at(0) only where
// a single entry is expected. A missing folder throws, which fails the test.
std::vector<std::filesystem::path> entries(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path());
  return out;
}

// Uses the system clock because the result is compared with the name of a share's subfolder, which
// counts milliseconds since the epoch; a steady clock has another starting point.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A desktop whose file manager and default application only record.
struct Recorder {
  // Held by both handlers while they read the flags and add to the lists. The tests read the lists
  // without it, after the command has returned.
  std::mutex mutex;
  std::vector<std::filesystem::path> shown;
  std::vector<std::string> opened;
  // Clearing a flag makes the matching handler fail. The handlers read it at each call, so a test
  // can change it after the desktop has been handed to a command table.
  bool file_manager = true;
  bool default_app = true;

  // Starts from the system's desktop and replaces the two actions that would reach other programs.
  // The lambdas keep a pointer to this recorder, so it has to outlive each command table that was
  // given the desktop.
  Desktop desktop() {
    Desktop d = Desktop::system();
    d.show_in_file_manager = [this](const std::filesystem::path& file) -> Result<void> {
      std::lock_guard guard(mutex);
      if (!file_manager) return fail("The name org.freedesktop.FileManager1 was not provided by any .service files");
      shown.push_back(file);
      return {};
    };
    d.open_uri = [this](const std::string& uri) -> Result<void> {
      std::lock_guard guard(mutex);
      // This text comes back word for word at the end of the error that share_file reports when
      // the folder cannot be opened either.
      if (!default_app) return fail("No application is registered as handling this file");
      opened.push_back(uri);
      return {};
    };
    return d;
  }
};

// Points TMPDIR at a folder of the test's own, so that shares land in its "Merkabo" subfolder and
// not among the user's real files.
class ShareFolder : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("TMPDIR", tmp_.path().string()); }

  // Only computes the path. The folder does not exist until the first share, which lets a test
  // plant something else under that name beforehand.
  std::filesystem::path shareFolder() const { return tmp_ / "Merkabo"; }

  TempFolder tmp_{"merkabo-share-"};
  EnvOverride env_;
  Recorder recorder_;
};

// Only the last component of the name counts, with either kind of separator. "../../etc/passwd"
// therefore becomes "passwd" inside the share's subfolder, and the separator at the end of
// "recibo.pdf/" is ignored.
TEST_F(ShareFolder, WritesTheFileUnderItsLastNameAndShowsIt) {
  struct Case {
    std::string filename, name;
  };
  const Case cases[] = {
      {"catalogo.pdf", "catalogo.pdf"},
      {"reportes/2024/ventas.pdf", "ventas.pdf"},
      {"C:\\Users\\Caja\\Documents\\catálogo año.pdf", "catálogo año.pdf"},
      {"../../etc/passwd", "passwd"},
      {"recibo.pdf/", "recibo.pdf"},
  };
  CommandTable table(1);
  addServiceCommands(table, recorder_.desktop());
  // The explicit length keeps the embedded NUL, where a plain C string would end after 9 bytes.
  // The 17 bytes are the literal's 16 characters and its terminating NUL. The space after \x80 is
  // needed too: the f of "fin" is a hex digit and would otherwise join the escape.
  const std::string bytes("%PDF-1.4\n\0\xff\x80 fin", 17);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filename);
    // The two clock readings enclose the call, and the bounds below are inclusive, so a share that
    // starts and ends within one millisecond still passes.
    const std::int64_t before = nowMs();
    const auto result = testing::call(table, "share_file", shareArgs(c.filename, bytes));
    const std::int64_t after = nowMs();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), "null");

    // One subfolder named by the time of the share in milliseconds, holding
    // only the file.
    const auto subfolders = entries(shareFolder());
    // All the cases share one folder, so a count of one also shows that the previous case's
    // subfolder was removed.
    ASSERT_EQ(subfolders.size(), 1u);
    const std::string stamp = subfolders[0].filename().string();
    // Has to stop the test here: std::stoll below would throw on a name without leading digits, or
    // quietly ignore whatever follows them.
    ASSERT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
    EXPECT_GE(std::stoll(stamp), before);
    EXPECT_LE(std::stoll(stamp), after);
    const auto files = entries(subfolders[0]);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string(), c.name);
    EXPECT_EQ(readFile(files[0]), bytes);
    ASSERT_FALSE(recorder_.shown.empty());
    EXPECT_EQ(recorder_.shown.back(), files[0]);
  }
  // Opening the folder is only the fallback, so nothing may be opened while the file manager
  // accepts each file.
  EXPECT_TRUE(recorder_.opened.empty());
}

// The name has to be judged before the folder is emptied; in the other order, a bad name would
// cost the user the previous share.
TEST_F(ShareFolder, AnInvalidNameFailsBeforeTouchingEarlierShares) {
  CommandTable table(1);
  addServiceCommands(table, recorder_.desktop());
  ASSERT_TRUE(testing::call(table, "share_file", shareArgs("primero.pdf", "1")).ok());
  const auto earlier = entries(shareFolder());
  // "a/b/" has to stay last: it is a valid name, so its share replaces the first one, and a later
  // comparison with `earlier` would fail.
  for (const std::string name : {"", "/", "C:", "..", "docs/..", ".", "a/b/"}) {
    SCOPED_TRACE(name);
    const auto result = testing::call(table, "share_file", shareArgs(name, "2"));
    if (name == "a/b/") {
      // Trailing separators do not count: this one is "b".
      ASSERT_TRUE(result.ok()) << result.error();
      continue;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kInvalidFileName);
    EXPECT_EQ(entries(shareFolder()), earlier);
  }
}

TEST_F(ShareFolder, EachShareFirstEmptiesTheFolderOfEarlierOnes) {
  CommandTable table(1);
  addServiceCommands(table, recorder_.desktop());
  // Lets the command create the share folder itself, so that the leftovers below are put into one
  // it accepts as its own.
  ASSERT_TRUE(testing::call(table, "share_file", shareArgs("primero.pdf", "uno")).ok());
  // Leftovers of every kind: a nested folder with a read-only file, a plain
  // file and a link (removed itself, never what it points to).
  TempFolder outside("merkabo-outside-");
  // This file is reachable through the link "enlace" as well. A removal that followed links would
  // delete it, which the last check would notice.
  writeText(outside / "no-borrar.txt", "se queda");
  writeText(shareFolder() / "viejo" / "sub" / "solo-lectura.pdf", "x");
  ::chmod((shareFolder() / "viejo" / "sub" / "solo-lectura.pdf").c_str(), 0400);
  writeText(shareFolder() / "suelto.txt", "x");
  std::filesystem::create_directory_symlink(outside.path(), shareFolder() / "enlace");

  ASSERT_TRUE(testing::call(table, "share_file", shareArgs("segundo.pdf", "dos")).ok());
  const auto left = entries(shareFolder());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(entries(left[0]).at(0).filename(), "segundo.pdf");
  EXPECT_EQ(readFile(outside / "no-borrar.txt"), "se queda");
}

TEST_F(ShareFolder, AShareFolderThatIsNotThisUsersOwnIsRefusedUntouched) {
  CommandTable table(1);
  addServiceCommands(table, recorder_.desktop());
  // Someone else's folder planted under the name, through a link.
  TempFolder victim("merkabo-victim-");
  writeText(victim / "importante.txt", "no tocar");
  // The link leads to a folder that belongs to this same user, so the refusal has to come from
  // looking at the link itself; a check of the target's owner alone would let it through.
  std::filesystem::create_directory_symlink(victim.path(), shareFolder());
  const auto through_link = testing::call(table, "share_file", shareArgs("a.pdf", "x"));
  ASSERT_FALSE(through_link.ok());
  EXPECT_EQ(through_link.error(),
            "La carpeta «" + shareFolder().string() + "» no es una carpeta propia de este usuario");
  EXPECT_EQ(entries(victim.path()).size(), 1u);
  EXPECT_EQ(readFile(victim / "importante.txt"), "no tocar");

  // A plain file in its place.
  std::filesystem::remove(shareFolder());
  // Removing the link left its target in place and freed the name for a plain file, which has the
  // right owner but is no folder.
  writeText(shareFolder(), "archivo");
  EXPECT_FALSE(testing::call(table, "share_file", shareArgs("a.pdf", "x")).ok());
  // Covers both attempts: neither got as far as showing a file.
  EXPECT_TRUE(recorder_.shown.empty());
}

TEST_F(ShareFolder, TheShareFolderIsOpenToThisUserOnly) {
  CommandTable table(1);
  addServiceCommands(table, recorder_.desktop());
  ASSERT_TRUE(testing::call(table, "share_file", shareArgs("a.pdf", "x")).ok());
  struct stat st {};
  // lstat, not stat, so that a link under this name would be examined itself and not the folder
  // behind it.
  ASSERT_EQ(::lstat(shareFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ShareFolder, WithoutAFileManagerTheFolderOpensWithTheDefaultApplication) {
  recorder_.file_manager = false;
  CommandTable table(1);
  addServiceCommands(table, recorder_.desktop());
  ASSERT_TRUE(testing::call(table, "share_file", shareArgs("docs/recibo.pdf", "x")).ok());
  const auto subfolder = entries(shareFolder()).at(0);
  ASSERT_EQ(recorder_.opened.size(), 1u);
  // Joining the text directly works because the temporary path and the digits of the subfolder
  // hold no character that a URI has to escape.
  EXPECT_EQ(recorder_.opened[0], "file://" + subfolder.string());

  // Nothing can show it: the call fails and says where the file is.
  recorder_.default_app = false;
  const auto failed = testing::call(table, "share_file", shareArgs("otro.pdf", "y"));
  ASSERT_FALSE(failed.ok());
  // The second share has already emptied the folder of "recibo.pdf", so the first entry at each
  // level is the new file. It stays on disk although the call failed, as the error message
  // promises.
  const auto file = entries(entries(shareFolder()).at(0)).at(0);
  EXPECT_EQ(failed.error(),
            "El archivo se guardó en «" + file.string() +
                "», pero no se pudo abrir su carpeta: No application is registered as handling this file");
  EXPECT_EQ(readFile(file), "y");
}

// Where shares go when TMPDIR is not set: a temporary folder of the user's
// own, never one that every user of the computer shares. `shared_` stands for
// /tmp.
class UserTempFolder : public ::testing::Test {
 protected:
  // Both variables are removed so that the settings of whoever runs the tests cannot decide the
  // result; each test sets what it needs. Mode 01777 lets everybody create entries in the shared
  // folder, while the sticky bit stops users from removing each other's, as in /tmp.
  void SetUp() override {
    env_.unset("TMPDIR");
    env_.unset("XDG_RUNTIME_DIR");
    ::chmod(shared_.path().c_str(), 01777);
  }

  // The name carries the effective user id, so two users never meet in one folder: id 1000 gives
  // "merkabo-1000".
  std::filesystem::path ownFallback() const { return shared_ / ("merkabo-" + std::to_string(::geteuid())); }

  TempFolder shared_{"merkabo-sharedtmp-"};
  TempFolder runtime_{"merkabo-runtime-"};  // created open to this user only
  EnvOverride env_;
};

TEST_F(UserTempFolder, TmpdirThenAPrivateRuntimeFolderThenOneNamedByTheUser) {
  TempFolder other("merkabo-other-");
  const auto open_to_all = other / "abierta";
  std::filesystem::create_directories(open_to_all);
  ::chmod(open_to_all.c_str(), 0755);
  const auto link = other / "enlace";
  std::filesystem::create_directory_symlink(runtime_.path(), link);
  // An empty optional leaves the variable unset, while an empty string sets it to nothing. The
  // last two rows expect the same fallback for both.
  struct Case {
    std::optional<std::string> tmpdir, runtime;
    std::filesystem::path expected;
  };
  // A relative TMPDIR is passed over. The runtime folder is used only if it exists, is closed to
  // others and is no link: "abierta" has mode 0755, and "enlace" is rejected although the folder
  // behind it would do.
  const Case cases[] = {
      {(other / "tmp").string(), runtime_.path().string(), other / "tmp"},
      {"relativo/tmp", runtime_.path().string(), runtime_.path()},
      {std::nullopt, runtime_.path().string(), runtime_.path()},
      {std::nullopt, open_to_all.string(), ownFallback()},
      {std::nullopt, link.string(), ownFallback()},
      {std::nullopt, (other / "no-existe").string(), ownFallback()},
      {std::nullopt, "", ownFallback()},
      {std::nullopt, std::nullopt, ownFallback()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir.value_or("(sin TMPDIR)") + " " + c.runtime.value_or("(sin XDG_RUNTIME_DIR)"));
    // Declared inside the loop so that each row has overrides of its own on top of the variables
    // the fixture removed.
    EnvOverride env;
    if (c.tmpdir) env.set("TMPDIR", *c.tmpdir);
    if (c.runtime) env.set("XDG_RUNTIME_DIR", *c.runtime);
    // The shared place is a parameter, which lets the test use its own folder in place of the real
    // /tmp.
    const auto folder = platform::detail::userTempFolderIn(shared_.path());
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(*folder, c.expected);
  }
  struct stat st {};
  // The last five rows all end in this folder, so the function also has to accept it when it
  // already exists, not only create it.
  ASSERT_EQ(::lstat(ownFallback().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

// Another user could create this predictable name first. The link has to be refused, and the empty
// target shows that nothing was written through it.
TEST_F(UserTempFolder, AFolderSomebodyElsePutInTheSharedPlaceIsRefused) {
  TempFolder victim("merkabo-victim-");
  std::filesystem::create_directory_symlink(victim.path(), ownFallback());
  const auto refused = platform::detail::userTempFolderIn(shared_.path());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "La carpeta «" + ownFallback().string() + "» no es una carpeta propia de este usuario");
  EXPECT_TRUE(std::filesystem::is_empty(victim.path()));
}

TEST_F(UserTempFolder, TwoUsersOfTheComputerEachGetTheirOwn) {
  // Only the administrator may switch a process to another user id, so an ordinary run skips the
  // test.
  if (::geteuid() != 0) GTEST_SKIP() << "needs the administrator to act as a second user";
  // The first user's folder is made before the fork, so that it already exists when the second
  // user tries to enter it.
  const auto mine = platform::detail::userTempFolderIn(shared_.path());
  ASSERT_TRUE(mine.ok()) << mine.error();
  // The second user, in a process of its own.
  const uid_t other_uid = 65534;
  // The child gets a copy of the test's memory, including `mine` and the fixture. It leaves
  // through _exit so that neither the fixture's destructors nor GoogleTest's reporting run a
  // second time. Its codes tell the parent which step failed: 2 for the change of user, 3 for the
  // folder, 4 for access to the first user's folder.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, because once the user id has changed the process may no longer change
    // its group. All three ids are set since access() judges by the real id, while the folder's
    // name and its owner follow the effective one.
    if (::setresgid(other_uid, other_uid, other_uid) != 0 || ::setresuid(other_uid, other_uid, other_uid) != 0) {
      ::_exit(2);
    }
    const auto theirs = platform::detail::userTempFolderIn(shared_.path());
    if (!theirs.ok() || *theirs != shared_ / ("merkabo-" + std::to_string(other_uid))) ::_exit(3);
    // The first user's folder is closed to them.
    if (::access((*mine / ".").c_str(), X_OK) == 0) ::_exit(4);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code means something only if the child exited by itself; a child ended by a signal
  // has to stop the test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(*mine, shared_ / ("merkabo-" + std::to_string(other_uid)));
}

// Joins the two halves: the folder chosen by the rules above is the one share_file writes into,
// with "Merkabo" inside it again closed to others.
TEST_F(UserTempFolder, ShareGoesIntoTheRuntimeFolderWithoutTmpdir) {
  env_.set("XDG_RUNTIME_DIR", runtime_.path().string());
  Recorder recorder;
  CommandTable table(1);
  addServiceCommands(table, recorder.desktop());
  ASSERT_TRUE(testing::call(table, "share_file", shareArgs("catalogo.pdf", "%PDF")).ok());
  const auto subfolders = entries(runtime_ / "Merkabo");
  ASSERT_EQ(subfolders.size(), 1u);
  EXPECT_EQ(readFile(subfolders[0] / "catalogo.pdf"), "%PDF");
  struct stat st {};
  ASSERT_EQ(::lstat((runtime_ / "Merkabo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A file manager on a bus of the test's own, answering ShowItems.
class FileManagerOnBus {
 public:
  // Opens a connection of its own, registers the object and only then asks for the name. A caller
  // that finds the name on the bus therefore finds the object behind it as well. Failing to
  // connect or to get the name throws, which ends the test.
  explicit FileManagerOnBus(const std::string& address) {
    GError* error = nullptr;
    // A bus has to be greeted before it accepts other messages; the MESSAGE_BUS_CONNECTION flag
    // makes GIO do this while connecting.
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ == nullptr) throw std::runtime_error(error->message);
    // Declares the argument types of ShowItems, an array of strings and a string. They have to
    // agree with the format string in onCall.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' name='URIs' direction='in'/>"
        "<arg type='s' name='StartupId' direction='in'/></method>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {&FileManagerOnBus::onCall, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    // The registration keeps its own reference to the interface description, so the parsed node
    // can be released here.
    g_dbus_node_info_unref(node);
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // Stays 0 if the call itself failed, so the check for 1 below covers both a missing reply and
    // a refused name.
    guint32 code = 0;
    if (reply != nullptr) {
      g_variant_get(reply, "(u)", &code);
      g_variant_unref(reply);
    }
    if (code != 1) throw std::runtime_error("could not own org.freedesktop.FileManager1");
  }
  // The object is withdrawn while the connection is still open; the reference is dropped last,
  // because both earlier calls use it.
  ~FileManagerOnBus() {
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  // One entry for each ShowItems call: its list of URIs, then its startup id.
  std::vector<std::pair<std::vector<std::string>, std::string>> calls;

 private:
  // GIO runs this in the main context that was the thread's default when the object was
  // registered, so no call is recorded unless that context is running.
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FileManagerOnBus*>(data);
    const gchar** uris = nullptr;
    const gchar* startup = nullptr;
    // With "^a&s" only the array is allocated; its strings, like the startup id, still point into
    // the parameters. They are therefore copied into std::string, and g_free releases the array
    // alone.
    g_variant_get(parameters, "(^a&s&s)", &uris, &startup);
    std::vector<std::string> list;
    for (const gchar** u = uris; u != nullptr && *u != nullptr; ++u) list.emplace_back(*u);
    g_free(uris);
    self->calls.emplace_back(std::move(list), startup);
    // Answers with no values. Without a reply, the caller would wait until its call timed out.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
};

TEST_F(ShareFolder, TheFileManagerOnTheSessionBusShowsTheFileSelected) {
  TempFolder bus_folder("merkabo-bus-");
  testing::PrivateBus bus(bus_folder.path());
  // Set before the first share, so that the session bus in use is the private one and not that of
  // whoever runs the tests.
  env_.set("DBUS_SESSION_BUS_ADDRESS", bus.address());

  // The real desktop, but for the default application, which only records.
  Desktop desktop = Desktop::system();
  std::vector<std::string> opened;
  std::mutex opened_mutex;
  desktop.open_uri = [&](const std::string& uri) -> Result<void> {
    std::lock_guard guard(opened_mutex);
    opened.push_back(uri);
    return {};
  };
  CommandTable table(1);
  addServiceCommands(table, desktop);

  // Nobody on the bus shows files yet: the folder is opened instead.
  const auto before = testing::call(table, "share_file", shareArgs("antes.pdf", "x"));
  ASSERT_TRUE(before.ok()) << before.error();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "file://" + entries(shareFolder()).at(0).string());

  // Joins the bus only after the first share, with the command table unchanged: an earlier failure
  // to find a file manager must not be remembered.
  FileManagerOnBus manager(bus.address());
  ASSERT_TRUE(testing::call(table, "share_file", shareArgs("catalogo.pdf", "%PDF")).ok());
  const auto file = entries(entries(shareFolder()).at(0)).at(0);
  ASSERT_EQ(manager.calls.size(), 1u);
  EXPECT_EQ(manager.calls[0].first, std::vector<std::string>{"file://" + file.string()});
  EXPECT_EQ(manager.calls[0].second, "");
  // Still the one entry of the first share: once the file manager has shown the file, the folder
  // is not opened as well.
  EXPECT_EQ(opened.size(), 1u);
}

// The program's own default-handler route (GIO), pointed at a recording
// application by the XDG settings of the test: no browser is involved, and
// the recorder shows exactly which argument list the handler received.
class DefaultHandler : public ::testing::Test {
 protected:
  // Builds the chain GIO follows: mimeapps.list names the default application for a scheme or a
  // folder, the .desktop file gives its command line, and that runs the recorder script.
  void SetUp() override {
    const auto& r = root_.path();
    // The recorder writes its argument count and arguments, then waits on a
    // FIFO that the test opens only once the program has ended.
    ASSERT_EQ(::mkfifo((r / "release").c_str(), 0600), 0);
    // The script writes to "calls.tmp" and renames it only when complete, so a test that sees
    // "calls" never reads half a list. The brackets show where each argument begins and ends: a
    // single argument x is recorded as the lines "1" and "[x]".
    writeText(r / "bin" / "recorder",
              "#!/bin/sh\n"
              "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > '" +
                  (r / "calls.tmp").string() + "'\nmv '" + (r / "calls.tmp").string() + "' '" + (r / "calls").string() +
                  "'\nread line < '" + (r / "release").string() + "'\n");
    // The script is started through its own path, so it needs the execute permission.
    std::filesystem::permissions(r / "bin" / "recorder", std::filesystem::perms::owner_all);
    writeText(r / "data" / "applications" / "merkabo-recorder.desktop",
              "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (r / "bin" / "recorder").string() +
                  " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\n");
    writeText(r / "config" / "mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=merkabo-recorder.desktop\n"
              "x-scheme-handler/https=merkabo-recorder.desktop\ninode/directory=merkabo-recorder.desktop\n");
  }

  // Opening the FIFO for reading and writing succeeds on Linux even when no recorder is waiting; a
  // non-blocking open for writing alone would fail then, and a blocking one would hang. The
  // newline is what the script's read waits for.
  void TearDown() override {
    // Lets a recorder that is still waiting end.
    const int fd = ::open((root_ / "release").c_str(), O_RDWR | O_NONBLOCK);
    if (fd >= 0) {
      (void)::write(fd, "\n", 1);
      ::close(fd);
    }
  }

  // `merkabo-viz invoke` with the desktop settings of the test only: no
  // system-wide applications, no display, no session bus.
  Child invoke(const std::string& command, const std::string& args) {
    const auto& r = root_.path();
    Child::Options options;
    options.output = r / "invoke.out";
    // "none" and "no-bus" are never created, so looking for system-wide applications or a session
    // bus finds nothing. Variables given as std::nullopt have no value to offer, which keeps the
    // display and desktop of whoever runs the tests out of it.
    options.env = {{"XDG_DATA_HOME", (r / "data").string()},
                   {"XDG_DATA_DIRS", (r / "none").string()},
                   {"XDG_CONFIG_HOME", (r / "config").string()},
                   {"XDG_CONFIG_DIRS", (r / "none").string()},
                   {"XDG_CURRENT_DESKTOP", std::nullopt},
                   {"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (r / "no-bus").string()},
                   {"GIO_USE_VFS", "local"},
                   {"TMPDIR", (r / "tmp").string()},
                   {"PROGRAMDATA", (r / "programdata").string()}};
    std::filesystem::create_directories(r / "tmp");
    return Child::start({MERKABO_BINARY, "invoke", command, args}, options);
  }

  // The recorded argument list.
  std::vector<std::string> recordedArguments() {
    // The file appears only by the script's rename, so its existence means the list is complete.
    // If it never appears, the marker returned differs from any expected list and shows the reason
    // in the failure. Reading by lines is enough because no argument used here contains a line
    // break.
    const auto calls = root_ / "calls";
    if (!testing::waitUntil([&] { return std::filesystem::exists(calls); })) return {"(nada registrado)"};
    std::vector<std::string> lines;
    std::istringstream in(readFile(calls));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempFolder root_{"merkabo-handler-"};
};

// The link is full of characters a shell would act on: ";", "$(...)", quotes, a backtick, "|" and
// "*". Had a shell interpreted it on the way, a touch could have created the file "owned" or the
// link could have been split; the last two checks look for both.
TEST_F(DefaultHandler, OpenUrlHandsTheWholeLinkOverAsOneArgumentAndDoesNotWait) {
  const std::string url = "https://wa.me/59170000000?text=Hola%20mundo%20%26%20m%C3%A1s&x=1;touch " +
                          (root_ / "owned").string() + ";y=$(touch " + (root_ / "owned").string() + ")'\"`|*";
  json::Document args(rapidjson::kObjectType);
  json::set(args, "url", json::string(url, args.GetAllocator()), args.GetAllocator());
  Child program = invoke("open_url", jsonText(args));
  // The program ends while the application it started is still running.
  ASSERT_EQ(program.wait(), 0) << readFile(root_ / "invoke.out");
  EXPECT_EQ(readFile(root_ / "invoke.out"), "null\n");
  EXPECT_EQ(recordedArguments(), (std::vector<std::string>{"1", "[" + url + "]"}));
  EXPECT_FALSE(std::filesystem::exists(root_ / "owned"));
}

TEST_F(DefaultHandler, ARefusedLinkStartsNothing) {
  Child program = invoke("open_url", R"({"url":"HTTPS://wa.me/1"})");
  ASSERT_EQ(program.wait(), 1);
  EXPECT_EQ(readFile(root_ / "invoke.out"), std::string(kUrlRefused) + "\n");
  EXPECT_FALSE(std::filesystem::exists(root_ / "calls"));
}

// The bus address leads nowhere, so this takes the fallback with the real GIO route. The bytes
// 104, 111, 108 and 97 spell "hola", and "docs/" is dropped from the name.
TEST_F(DefaultHandler, ShareWithoutAFileManagerOpensTheFolderOfTheFile) {
  Child program = invoke("share_file", R"({"data":[104,111,108,97],"filename":"docs/recibo.pdf","text":"hola"})");
  ASSERT_EQ(program.wait(), 0) << readFile(root_ / "invoke.out");
  const auto share = root_ / "tmp" / "Merkabo";
  const auto subfolder = entries(share).at(0);
  EXPECT_EQ(readFile(subfolder / "recibo.pdf"), "hola");
  // The folder goes over as its file: URI; GIO gives an application that
  // takes %u a local file as its path.
  EXPECT_EQ(recordedArguments(), (std::vector<std::string>{"1", "[" + subfolder.string() + "]"}));
}

}  // namespace
}  // namespace merkabo::services
