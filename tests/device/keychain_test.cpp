// The player's keychain: the same add/update/delete/duplicate table against
// the file backend and against a private Secret Service, scripts' passwords
// scoped per app, and the move of an old keychain file.
#include "../data/data_script_fixture.h"

#include "brindle/brindle_value.h"
#include "device/security/KeychainStore.h"
#include "device/security/PAVOKeychain.h"
#include "support/scratch_dir.h"

#include <gio/gio.h>

#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSPropertyListSerialization.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

namespace keychain_test {

using pavo::device::KeychainStatus;
using pavo::device::KeychainStore;

// One step of the table. The rows share a store and run in order, so an expected status rests on
// what the earlier rows left behind: "add again" is a duplicate just because the row before it
// stored "first". An empty after means that reading the account must give itemNotFound.
struct Row {
    const char *what;
    enum { add, update, remove } op;
    std::string account, secret;
    KeychainStatus status;
    std::optional<std::string> after; // the account's value afterwards
};

// Drives a store through the rows and reads it back after each one. The store must hold nothing
// for this service at the start, or the first update would find an item. The removals at the end
// leave no item of the table behind, which matters for a backend that outlives the test, such as a
// keyring.
void runTable(KeychainStore &store) {
    using namespace std::string_literals;
    const std::string service = "org.example.app/one";
    // The s suffix on bob's value builds a std::string of four bytes, 'b', 0xff, 0 and 'z'.
    // Without it the conversion from a C string would stop at the zero byte and the row would test
    // two bytes.
    const Row rows[] = {
        {"update without an item", Row::update, "alice", "x", KeychainStatus::itemNotFound, {}},
        {"remove without an item", Row::remove, "alice", "", KeychainStatus::itemNotFound, {}},
        {"add", Row::add, "alice", "first", KeychainStatus::success, "first"},
        {"add again is a duplicate", Row::add, "alice", "second", KeychainStatus::duplicateItem, "first"},
        {"update replaces", Row::update, "alice", "second", KeychainStatus::success, "second"},
        // Bytes, not C strings: a zero byte and non-UTF-8 survive.
        {"another account is apart", Row::add, "bob", "b\xff\0z"s, KeychainStatus::success, "b\xff\0z"s},
        {"remove", Row::remove, "alice", "", KeychainStatus::success, {}},
        {"remove again", Row::remove, "alice", "", KeychainStatus::itemNotFound, {}},
        {"add after remove", Row::add, "alice", "third", KeychainStatus::success, "third"},
    };
    for (const Row &row : rows) {
        // A removal takes no secret, which is why the remove rows leave that column empty.
        KeychainStatus status = row.op == Row::add      ? store.add(service, row.account, row.secret)
                                : row.op == Row::update ? store.update(service, row.account, row.secret)
                                                        : store.remove(service, row.account);
        // The statuses are compared as int so that a mismatch prints as plain numbers beside the
        // row's name.
        EXPECT_EQ(int(status), int(row.status)) << row.what;
        std::string value;
        // The read follows refused steps too. After the duplicate add of "second" it must still
        // give "first", which shows that a refusal changed nothing.
        KeychainStatus read = store.copy(service, row.account, value);
        EXPECT_EQ(int(read), int(row.after ? KeychainStatus::success : KeychainStatus::itemNotFound))
            << row.what;
        if (row.after) EXPECT_EQ(value, *row.after) << row.what;
    }
    // The same account under another service is another item.
    std::string value;
    // At this point alice still holds "third" under the first service, so a store that looked up
    // the account alone would find a value here.
    EXPECT_EQ(int(store.copy("org.example.app/two", "alice", value)), int(KeychainStatus::itemNotFound));
    EXPECT_EQ(int(store.remove(service, "alice")), int(KeychainStatus::success));
    EXPECT_EQ(int(store.remove(service, "bob")), int(KeychainStatus::success));
}

// The store has to create the "store" folder itself, since the test names it without making it.
// The modes are checked after the table has removed its items, so the file must still exist when
// it holds none.
TEST(KeychainFileStore, AddUpdateDeleteDuplicateAndAPrivateFile) {
    auto folder = pavo_test::scratchDir("device", "keychain") / "store";
    auto store = pavo::device::makeFileKeychainStore(folder.string());
    EXPECT_STREQ(store->kind(), "file");
    runTable(*store);
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: 0700 for the
    // folder, and 0600 for the file that location() names.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(store->location().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Two cases in which add must answer failed and leave the disk as it was: the store's folder is a
// symbolic link, or its file does not parse.
TEST(KeychainFileStore, RefusesAFolderThatIsALinkOrAFileItCannotRead) {
    auto dir = pavo_test::scratchDir("device", "keychain");
    std::filesystem::create_directories(dir / "elsewhere");
    // The link leads to a real folder that can be written, so a store that simply followed it
    // would succeed and leave a Keychain.plist in "elsewhere".
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "link");
    auto linked = pavo::device::makeFileKeychainStore((dir / "link").string());
    EXPECT_EQ(int(linked->add("s", "a", "pw")), int(KeychainStatus::failed));
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere" / "Keychain.plist"));

    // A file that is not a keychain is left as it is, never overwritten.
    auto store = pavo::device::makeFileKeychainStore((dir / "broken").string());
    std::filesystem::create_directories(dir / "broken");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before add reads it.
    std::ofstream(dir / "broken" / "Keychain.plist") << "not a property list";
    EXPECT_EQ(int(store->add("s", "a", "pw")), int(KeychainStatus::failed));
    EXPECT_EQ(pavo_test::readFile(dir / "broken" / "Keychain.plist"), "not a property list");
}

// Builds an old file by hand with two accounts under one service, one new to the store and one it
// already has, then checks what the move did to both and to the file.
TEST(KeychainFileStore, AnOldKeychainFileMovesIntoTheStore) {
    auto dir = pavo_test::scratchDir("device", "keychain");
    auto store = pavo::device::makeFileKeychainStore((dir / "new").string());
    // This item exists before the move, so the old file's "older" for the same service and account
    // meets a value that must stay.
    ASSERT_EQ(int(store->add("svc", "kept", "newer")), int(KeychainStatus::success));
    // The file's layout is a dictionary of services, each holding a dictionary of accounts, whose
    // values are the secrets as data.
    Ref<NSMutableDictionary> accounts = NSMutableDictionary::dictionary();
    accounts->setObject_forKey(NSData::fromBytes("token=1"), "moved"_ns);
    accounts->setObject_forKey(NSData::fromBytes("older"), "kept"_ns);
    Ref<NSMutableDictionary> items = NSMutableDictionary::dictionary();
    items->setObject_forKey(accounts, "svc"_ns);
    Ref<NSData> data = NSPropertyListSerialization::dataWithPropertyList_format(
        items.get(), NSPropertyListBinaryFormat_v1_0);
    std::string old = (dir / "Keychain.plist").string();
    std::ofstream(old, std::ios::binary) << data->view();

    // True means that nothing is left to move. It covers "kept" too, although its old value was
    // dropped in favour of the store's, and the old file is deleted.
    EXPECT_TRUE(pavo::device::migrateKeychainFile(old, *store));
    EXPECT_FALSE(std::filesystem::exists(old));
    std::string value;
    EXPECT_EQ(int(store->copy("svc", "moved", value)), int(KeychainStatus::success));
    EXPECT_EQ(value, "token=1");
    EXPECT_EQ(int(store->copy("svc", "kept", value)), int(KeychainStatus::success));
    EXPECT_EQ(value, "newer");                                   // what the store had wins
    // The file is gone by now, so a missing old file also counts as success and the move can be
    // repeated.
    EXPECT_TRUE(pavo::device::migrateKeychainFile(old, *store)); // nothing left to move
}

// An old file keeps whatever could not be moved: entries that are not
// items, and the whole file while any remains.
TEST(KeychainFileStore, AnOldFileWithEntriesThatAreNotItemsStays) {
    // Mixes one real item with two entries that cannot be items: an account whose value is text,
    // and a top-level value that is text instead of a dictionary of accounts.
    auto dir = pavo_test::scratchDir("device", "keychain");
    auto store = pavo::device::makeFileKeychainStore((dir / "new").string());
    Ref<NSMutableDictionary> accounts = NSMutableDictionary::dictionary();
    accounts->setObject_forKey(NSData::fromBytes("token=1"), "moved"_ns);
    accounts->setObject_forKey("text, not data"_ns, "odd"_ns);
    Ref<NSMutableDictionary> items = NSMutableDictionary::dictionary();
    items->setObject_forKey(accounts, "svc"_ns);
    items->setObject_forKey("a setting"_ns, "not-a-service"_ns);
    Ref<NSData> data = NSPropertyListSerialization::dataWithPropertyList_format(
        items.get(), NSPropertyListBinaryFormat_v1_0);
    std::string old = (dir / "Keychain.plist").string();
    std::ofstream(old, std::ios::binary) << data->view();

    // False does not mean that nothing happened. The valid item is copied into the store all the
    // same, as the read below shows, while the old file keeps its bytes, the copied item included.
    EXPECT_FALSE(pavo::device::migrateKeychainFile(old, *store));
    EXPECT_EQ(pavo_test::readFile(old), std::string(data->view())) << "the old file is kept as it was";
    std::string value;
    EXPECT_EQ(int(store->copy("svc", "moved", value)), int(KeychainStatus::success));
    EXPECT_EQ(value, "token=1");
}

// Values of a shape the store does not write (a top-level value that is no
// dictionary of accounts, an account's value that is no data) survive every
// write, and are never replaced by one.
TEST(KeychainFileStore, ValuesOfAnotherShapeSurviveWrites) {
    auto folder = pavo_test::scratchDir("device", "keychain") / "store";
    auto store = pavo::device::makeFileKeychainStore(folder.string());
    // This first add makes the store create its folder and file, so that the file can be replaced
    // below with one that has extra values.
    ASSERT_EQ(int(store->add("svc", "a", "pw")), int(KeychainStatus::success));
    Ref<NSMutableDictionary> accounts = NSMutableDictionary::dictionary();
    accounts->setObject_forKey(NSData::fromBytes("pw"), "a"_ns);
    accounts->setObject_forKey(NSNumber::numberWithInt(7), "number"_ns);
    Ref<NSMutableDictionary> items = NSMutableDictionary::dictionary();
    items->setObject_forKey(accounts, "svc"_ns);
    items->setObject_forKey("a setting"_ns, "version"_ns);
    Ref<NSData> data = NSPropertyListSerialization::dataWithPropertyList_format(
        items.get(), NSPropertyListBinaryFormat_v1_0);
    // The file changes behind the back of a store object that is already in use. Its next write
    // has to start from what is on disk: writing from a copy kept in memory would lose "number"
    // and "version", and the checks at the end would fail.
    std::ofstream(store->location(), std::ios::binary | std::ios::trunc) << data->view();

    EXPECT_EQ(int(store->add("svc", "b", "pw2")), int(KeychainStatus::success));
    EXPECT_EQ(int(store->remove("svc", "a")), int(KeychainStatus::success));
    // "version" holds a text at the top level, so storing an account under it would mean replacing
    // that text with a dictionary. The add must fail instead.
    EXPECT_EQ(int(store->add("version", "x", "pw")), int(KeychainStatus::failed));
    // An account whose value is no data is neither a duplicate nor missing when written to: add
    // and update both answer failed. Removing it answers itemNotFound, so the number cannot be
    // deleted through the store either.
    EXPECT_EQ(int(store->add("svc", "number", "pw")), int(KeychainStatus::failed));
    EXPECT_EQ(int(store->update("svc", "number", "pw")), int(KeychainStatus::failed));
    EXPECT_EQ(int(store->remove("svc", "number")), int(KeychainStatus::itemNotFound));

    // The file is parsed directly, not read through the store, because the store's own calls do
    // not show values of another shape.
    Ref<NSObject> back = NSPropertyListSerialization::propertyListWithData_options(
        NSData::fromBytes(pavo_test::readFile(store->location())).get(), 0);
    auto *top = pavo::objc::cast<NSDictionary>(back.get());
    ASSERT_TRUE(top);
    auto *version = pavo::objc::cast<NSString>(top->objectForKey("version"_ns.get()));
    ASSERT_TRUE(version);
    EXPECT_EQ(version->utf8(), "a setting");
    auto *svc = pavo::objc::cast<NSDictionary>(top->objectForKey("svc"_ns.get()));
    ASSERT_TRUE(svc);
    auto *number = pavo::objc::cast<NSNumber>(svc->objectForKey("number"_ns.get()));
    ASSERT_TRUE(number);
    EXPECT_EQ(number->intValue(), 7);
    // The service's dictionary must have taken both changes, "b" added and "a" removed, with the
    // number beside them intact.
    EXPECT_TRUE(pavo::objc::cast<NSData>(svc->objectForKey("b"_ns.get())));
    EXPECT_FALSE(svc->objectForKey("a"_ns.get()));
}

// Run by TwoProcessesOnOneFolderKeepEveryItem in processes of their own:
// adds the items "PREFIX-0" .. "PREFIX-N" to the store in FOLDER.
TEST(KeychainFileStoreChild, StoresItems) {
    // The variables are what tells a spawned child from an ordinary run of the test program, where
    // this test skips itself.
    const char *folder = std::getenv("PAVO_KEYCHAIN_CHILD_FOLDER");
    const char *prefix = std::getenv("PAVO_KEYCHAIN_CHILD_PREFIX");
    if (!folder || !prefix) GTEST_SKIP() << "run by KeychainFileStore.TwoProcessesOnOneFolderKeepEveryItem";
    auto store = pavo::device::makeFileKeychainStore(folder);
    // The first add that does not succeed ends the test, so the child exits with a failure that
    // the parent sees in its exit status.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(int(store->add("svc", std::string(prefix) + "-" + std::to_string(i), "pw")),
                  int(KeychainStatus::success))
            << i;
}

// Starts this test program twice on one folder and counts the items afterwards. Each add reads,
// changes and rewrites the shared file, so two writers that did not exclude each other would
// overwrite one another's items and the count would fall below 400.
TEST(KeychainFileStore, TwoProcessesOnOneFolderKeepEveryItem) {
    auto folder = pavo_test::scratchDir("device", "keychain") / "store";
    std::vector<pid_t> children;
    // Both children are started before either is waited for, so that their writes can overlap.
    for (const char *prefix : {"one", "two"}) {
        std::string folderVar = "PAVO_KEYCHAIN_CHILD_FOLDER=" + folder.string();
        std::string prefixVar = std::string("PAVO_KEYCHAIN_CHILD_PREFIX=") + prefix;
        // The child's own environment: no shard of this run's may filter its one test out.
        std::vector<std::string> env = {folderVar, prefixVar};
        // Dropping inherited PAVO_KEYCHAIN variables keeps a second, older folder or prefix from
        // standing beside the two set above.
        for (char **e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with("GTEST_") &&
                !std::string_view(*e).starts_with("PAVO_KEYCHAIN"))
                env.emplace_back(*e);
        // The pointers lead into the strings of env, so they are taken once env is complete.
        // Adding a string later could move the others and leave these pointers dangling.
        std::vector<char *> envp;
        for (std::string &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // The link names the binary that is running, so the child has the same tests whatever path
        // or working directory this one was started with.
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=KeychainFileStoreChild.StoresItems";
        char *argv[] = {self.data(), filter.data(), nullptr};
        // Its report goes to a file beside the store, shown when it fails.
        std::string log = (folder.parent_path() / (std::string(prefix) + ".log")).string();
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        // Descriptor 1 alone is redirected, so what a child writes to standard error still reaches
        // this run's output.
        posix_spawn_file_actions_addopen(&quiet, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        int spawned = posix_spawn(&pid, self.c_str(), &quiet, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&quiet);
        // posix_spawn returns its error number directly. The check waits until the file actions
        // are destroyed, because a failed ASSERT leaves the function at once.
        ASSERT_EQ(spawned, 0);
        children.push_back(pid);
    }
    for (size_t i = 0; i < children.size(); ++i) {
        int status = 0;
        ASSERT_EQ(waitpid(children[i], &status, 0), children[i]);
        // A child killed by a signal fails here as well as one that exits with a nonzero code. The
        // index picks the log because the children were started in the order "one", "two".
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << status << "\n"
            << pavo_test::readFile(folder.parent_path() / (i == 0 ? "one.log" : "two.log"));
    }
    // A new store object reads the result, so what it finds comes from the folder and not from
    // anything this process stored.
    auto store = pavo::device::makeFileKeychainStore(folder.string());
    int kept = 0;
    for (const char *prefix : {"one", "two"})
        for (int i = 0; i < 200; ++i) {
            std::string value;
            // The comparison adds 1 for a found item and 0 for a missing one: two prefixes times
            // 200 items make the 400 expected below.
            kept += store->copy("svc", std::string(prefix) + "-" + std::to_string(i), value) ==
                    KeychainStatus::success;
        }
    EXPECT_EQ(kept, 400);
    // No temporary file is left beside the items.
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        EXPECT_TRUE(entry.path().filename() == "Keychain.plist" || entry.path().filename() == "Keychain.lock")
            << entry.path();
}

// Runs only on the private keyring tests/device/secret_service_test.sh
// starts, never against a person's own keyring.
TEST(KeychainSecretService, AddUpdateDeleteDuplicate) {
    if (!std::getenv("PAVO_PRIVATE_KEYRING"))
        GTEST_SKIP() << "needs the private keyring of secret_service_test.sh";
    auto store = pavo::device::makeSecretServiceKeychainStore();
    // The factory returns an empty pointer when no keyring answers, so this has to be checked
    // before the store is used.
    ASSERT_TRUE(store) << "the private keyring did not answer";
    EXPECT_STREQ(store->kind(), "secret-service");
    runTable(*store);
}

// Last on the private keyring: once the collection is locked, no keyring
// answers (nothing prompts to unlock it), and the items read as failures.
TEST(KeychainSecretServiceLocked, ALockedKeyringIsNoKeyring) {
    // Nothing here unlocks the collection again, which is why the test has to come last. It looks
    // at the lock from two sides: asking for a new store, and going on with one that was made
    // while the collection was open.
    if (!std::getenv("PAVO_PRIVATE_KEYRING"))
        GTEST_SKIP() << "needs the private keyring of secret_service_test.sh";
    auto store = pavo::device::makeSecretServiceKeychainStore();
    ASSERT_TRUE(store);
    // Stored while the collection is still unlocked, so the item surely exists when the read below
    // fails.
    ASSERT_EQ(int(store->add("org.example.app/locked", "a", "pw")), int(KeychainStatus::success));
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_TRUE(bus);
    // Lock takes an array of object paths, here just the alias of the default collection. The call
    // takes over the floating parameter variant, so only the reply is released, and it waits at
    // most 5000 ms.
    GVariant *locked = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
        g_variant_new_parsed("([objectpath '/org/freedesktop/secrets/aliases/default'],)"), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_TRUE(locked) << (error ? error->message : "");
    g_variant_unref(locked);
    g_object_unref(bus);
    EXPECT_FALSE(pavo::device::makeSecretServiceKeychainStore());
    std::string value;
    // The answer must be failed and not itemNotFound: a caller could take the latter to mean that
    // no password was ever stored.
    EXPECT_EQ(int(store->copy("org.example.app/locked", "a", value)), int(KeychainStatus::failed));
    EXPECT_EQ(int(store->add("org.example.app/locked", "b", "pw")), int(KeychainStatus::failed));
}

// On a private bus without a keyring: none answers, and asking started none
// (a keyring the bus could start on demand stays unstarted).
TEST(KeychainNoKeyring, ABusWithoutAKeyringIsNoKeyringAndStartsNone) {
    if (!std::getenv("PAVO_PRIVATE_BUS_WITHOUT_KEYRING"))
        GTEST_SKIP() << "needs the private bus of secret_service_test.sh";
    // This request comes first and the bus is asked afterwards, so a keyring started by the
    // request would show up as an owner of the name.
    EXPECT_FALSE(pavo::device::makeSecretServiceKeychainStore());
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_TRUE(bus);
    // NameHasOwner is answered by the bus itself and starts no service, so the check does not
    // cause what it looks for. The expected type "(b)" makes a reply of another form an error.
    GVariant *owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    ASSERT_TRUE(owned);
    // Starts as TRUE, so the expectation can pass only if the reply really wrote FALSE here.
    gboolean has = TRUE;
    g_variant_get(owned, "(b)", &has);
    EXPECT_FALSE(has);
    g_variant_unref(owned);
    g_object_unref(bus);
}

// Runs the PAVOKeychain calls against a store made for the test, the private keyring if there is
// one and a file in a scratch folder otherwise. useApp changes the project's UUID, which is what
// separates one app's passwords from another's.
class KeychainScripts : public data_test::DataScript {
  protected:
    void SetUp() override {
        DataScript::SetUp();
        openProject(R"({"objects": []})");
        auto folder = pavo_test::scratchDir("device", "keychain-store");
        if (std::getenv("PAVO_PRIVATE_KEYRING")) {
            auto store = pavo::device::makeSecretServiceKeychainStore();
            ASSERT_TRUE(store);
            // The global store takes over ownership, so tests reach it through keychainStore()
            // from here on.
            pavo::device::setKeychainStore(std::move(store));
        } else {
            pavo::device::setKeychainStore(pavo::device::makeFileKeychainStore(folder.string()));
        }
        useApp("11111111-1111-4111-8111-111111111111");
    }
    // Deletes what the tests may have stored under both UUIDs, since a keyring would carry it into
    // the next test. This must come before the store is taken away, and before the base TearDown
    // because useApp still needs the project. A deletion that finds nothing returns false, which
    // is ignored here.
    void TearDown() override {
        for (const char *app :
             {"11111111-1111-4111-8111-111111111111", "22222222-2222-4222-8222-222222222222"}) {
            useApp(app);
            PAVOKeychain::setPassword_forAccount(nullptr, "mail"_ns);
            PAVOKeychain::setPasswordForHTTPServer(nullptr);
        }
        pavo::device::setKeychainStore(nullptr);
        DataScript::TearDown();
    }
    void useApp(const char *uuid) { project->setPref_forKey(NSString::fromUTF8(uuid), "UUID"_ns); }
};

TEST_F(KeychainScripts, PasswordsAreScopedToTheRunningApp) {
    // The service name contains a slash and the app's UUID, and the items are stored under that
    // name.
    EXPECT_NE(PAVOKeychain::serviceName()->utf8().find("/11111111-1111-4111-8111-111111111111"),
              std::string::npos);
    EXPECT_FALSE(PAVOKeychain::passwordForAccount("mail"_ns));
    EXPECT_FALSE(PAVOKeychain::setPassword_forAccount(nullptr, "mail"_ns)); // nothing to delete
    // The same call adds and replaces: the first finds no password and stores one, the second
    // changes it. The accented text also checks that UTF-8 comes back unchanged.
    EXPECT_TRUE(PAVOKeychain::setPassword_forAccount("first"_ns, "mail"_ns));
    EXPECT_TRUE(PAVOKeychain::setPassword_forAccount("sécond"_ns, "mail"_ns));
    EXPECT_EQ(PAVOKeychain::passwordForAccount("mail"_ns)->utf8(), "sécond");
    EXPECT_TRUE(PAVOKeychain::setPasswordForHTTPServer("server"_ns));
    std::string raw;
    // Reads past PAVOKeychain to show that the server's password is an ordinary item of the app's
    // service, under the account "MKHTTPServer".
    ASSERT_EQ(
        int(pavo::device::keychainStore().copy(PAVOKeychain::serviceName()->utf8(), "MKHTTPServer", raw)),
        int(KeychainStatus::success));
    EXPECT_EQ(raw, "server");

    // Another app sees none of it, and keeps its own.
    useApp("22222222-2222-4222-8222-222222222222");
    EXPECT_FALSE(PAVOKeychain::passwordForAccount("mail"_ns));
    EXPECT_FALSE(PAVOKeychain::passwordForHTTPServer());
    EXPECT_FALSE(PAVOKeychain::setPassword_forAccount(nullptr, "mail"_ns));
    EXPECT_TRUE(PAVOKeychain::setPassword_forAccount("other"_ns, "mail"_ns));
    // Switching back must show the first app's values untouched by the "other" stored under the
    // same account name.
    useApp("11111111-1111-4111-8111-111111111111");
    EXPECT_EQ(PAVOKeychain::passwordForAccount("mail"_ns)->utf8(), "sécond");
    EXPECT_EQ(PAVOKeychain::passwordForHTTPServer()->utf8(), "server");

    // No account, no item.
    EXPECT_FALSE(PAVOKeychain::passwordForAccount(nullptr));
    // An empty account name is refused like a missing one, even with a password to store.
    EXPECT_FALSE(PAVOKeychain::setPassword_forAccount("x"_ns, ""_ns));
    EXPECT_TRUE(PAVOKeychain::setPassword_forAccount(nullptr, "mail"_ns));
    EXPECT_FALSE(PAVOKeychain::passwordForAccount("mail"_ns));
}

TEST_F(KeychainScripts, BytesThatAreNotTextReadAsNoneAndBlockAnAdd) {
    std::string service = PAVOKeychain::serviceName()->utf8();
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte, so the value cannot
    // become a text. It is put in through the store because the password calls take text.
    ASSERT_EQ(int(pavo::device::keychainStore().add(service, "mail", "\xc3\x28")),
              int(KeychainStatus::success));
    EXPECT_FALSE(PAVOKeychain::passwordForAccount("mail"_ns));
    EXPECT_FALSE(PAVOKeychain::setPassword_forAccount("fine"_ns, "mail"_ns)); // the add is a duplicate
}

TEST_F(KeychainScripts, TheServerFolderIsPrivateAndTheIdentityNone) {
    Ref<NSString> first = PAVOKeychain::applicationTemporaryDirectory();
    ASSERT_TRUE(first);
    // Asking twice must give the same folder, not a new one for each call.
    EXPECT_EQ(first->utf8(), PAVOKeychain::applicationTemporaryDirectory()->utf8());
    struct stat st {};
    ASSERT_EQ(stat(first->utf8().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Even after a request to create an identity, here without a configuration, there must be none
    // to hand out.
    PAVOKeychain::createNewIdentityWithConfigurationDictionary(nullptr);
    EXPECT_FALSE(PAVOKeychain::SSLIdentityAndCertificates());
}

TEST_F(KeychainScripts, AScriptStoresAndReadsAPassword) {
    // For each call r1 holds the function, r2 the class as receiver, and the arguments follow. The
    // count in CALL includes the receiver: 3 for password and account, 2 for the account alone.
    // The results go to globals, where the checks below read them.
    std::string body = "  LOADG r1, \"PAVOKeychain\"\n  LOADK r2, \"setPassword\"\n  LOAD r1, r1, r2\n"
                       "  LOADG r2, \"PAVOKeychain\"\n  LOADK r3, \"s3cret\"\n  LOADK r4, \"mail\"\n"
                       "  CALL r1, r1, 3\n  STOREG r1, \"stored\"\n"
                       "  LOADG r1, \"PAVOKeychain\"\n  LOADK r2, \"passwordForAccount\"\n  LOAD r1, r1, r2\n"
                       "  LOADG r2, \"PAVOKeychain\"\n  LOADK r3, \"mail\"\n"
                       "  CALL r1, r1, 2\n  STOREG r1, \"read\"\n";
    ASSERT_TRUE(run(data_test::program("", body))) << last_error();
    EXPECT_TRUE(brindle_value_equals(global("stored"), brindle_value_from_bool(true)));
    EXPECT_EQ(brindle_test_text(global("read")), "s3cret");
    // An empty list means that the script ran without reporting any error.
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

} // namespace keychain_test
