#include "services/AptLists.h"
#include "services/UpdatePackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>

namespace quillby::test {
namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

// Whether the program file belongs to the package, from a dpkg database made for the case
// (never the machine's): the package's own file list decides, as `dpkg -S` answers for it.
TEST(UpdatePackage, TheProgramBelongsToThePackageWhenItsOwnFileListAloneNamesIt)
{
    struct Case {
        const char *name;
        // file name in info/ → whether it lists the program
        std::vector<std::pair<QString, bool>> lists;
        bool diverted;
        bool database;
        std::optional<QString> owner;
    };
    const Case cases[] = {
        {"owned by the package", {{"quillby.list", true}, {"quillby.md5sums", true}}, false, true,
         QStringLiteral("quillby")},
        {"one architecture of a shared package", {{"quillby:amd64.list", true}}, false, true,
         QStringLiteral("quillby")},
        {"run from a build folder", {{"quillby.list", false}}, false, true, std::nullopt},
        {"another package's file", {{"quillby.list", false}, {"quillby-dev.list", true}}, false, true, std::nullopt},
        {"no package database", {}, false, false, std::nullopt},
        {"owned by two architectures of the package", {{"quillby:amd64.list", true}, {"quillby:i386.list", true}},
         false, true, std::nullopt},
        {"a path another package diverted", {{"quillby.list", true}}, true, true, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const QString program = root.filePath(QStringLiteral("usr/bin/quillby"));
        writeFile(program, "program");
        // Lists name the canonical path; the program is asked for through a link to it.
        const QString canonical = QFileInfo(program).canonicalFilePath();
        const QString link = root.filePath(QStringLiteral("quillby-link"));
        ASSERT_TRUE(QFile::link(program, link));
        const QString admin = root.filePath(QStringLiteral("dpkg"));
        if (c.database) {
            QDir().mkpath(admin + QStringLiteral("/info"));
            writeFile(admin + QStringLiteral("/info/libother.list"), "/.\n/usr\n/usr/lib/libother.so\n");
            for (const auto &[name, names] : c.lists) {
                writeFile(admin + QStringLiteral("/info/") + name,
                          "/.\n/usr\n/usr/bin\n" + (names ? canonical.toUtf8() + '\n' : QByteArray()) +
                              "/usr/share/applications/quillby.desktop\n");
            }
            writeFile(admin + QStringLiteral("/diversions"),
                      c.diverted ? canonical.toUtf8() + '\n' + canonical.toUtf8() + ".distrib\nquillby-tweaks\n"
                                 : QByteArray("/usr/bin/other\n/usr/bin/other.real\nother\n"));
        }
        EXPECT_EQ(update_package::owningPackage(link, QStringLiteral("quillby"), admin), c.owner);
    }
}

// What versions that installed from downloaded files left at the download folder goes, whatever
// it is, without being followed or opened: a FIFO opened for reading would block forever.
TEST(UpdatePackage, LeftoversGoWithoutBeingFollowedOrOpened)
{
    QTemporaryDir root;
    const QString kept = root.filePath(QStringLiteral("kept"));
    writeFile(kept + QStringLiteral("/note.txt"), "the user's");
    struct Case {
        const char *name;
        std::function<void(const QString &)> make;
    };
    const Case cases[] = {
        {"a FIFO", [](const QString &path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }},
        {"a link to a folder of the user's", [&](const QString &path) { ASSERT_TRUE(QFile::link(kept, path)); }},
        {"a link to nothing", [&](const QString &path) { ASSERT_TRUE(QFile::link(root.filePath("gone"), path)); }},
        {"a file", [](const QString &path) { writeFile(path, "old"); }},
        {"a folder holding a FIFO and a link",
         [&](const QString &path) {
             writeFile(path + QStringLiteral("/partial/quillby.deb"), "old");
             ASSERT_EQ(::mkfifo(QFile::encodeName(path + QStringLiteral("/fifo")).constData(), 0600), 0);
             ASSERT_TRUE(QFile::link(kept, path + QStringLiteral("/link")));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString updates = root.filePath(QStringLiteral("cache/Quillby/updates"));
        QDir().mkpath(QFileInfo(updates).path());
        c.make(updates);
        update_package::removeLeftovers(updates);
        struct stat status {};
        EXPECT_NE(::lstat(QFile::encodeName(updates).constData(), &status), 0) << "still there";
        EXPECT_TRUE(QFile::exists(kept + QStringLiteral("/note.txt"))) << "nothing else is touched";
    }
    update_package::removeLeftovers(root.filePath(QStringLiteral("nothing-here")));   // nothing to do
}

TEST(AptLists, ListFileNamesFollowApt)
{
    struct Case {
        const char *uri;
        const char *suite;
        const char *prefix;
    };
    const Case cases[] = {
        {"https://apt.quillby.app", "stable", "apt.quillby.app_dists_stable_"},
        {"http://127.0.0.1:8080/repo/", "stable", "127.0.0.1:8080_repo_dists_stable_"},
        {"https://user:secret@example.org/my_repo~1", "stable", "example.org_my%5frepo%7e1_dists_stable_"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(update_package::aptListsPrefix(QString::fromLatin1(c.uri), QString::fromLatin1(c.suite)),
                  QString::fromLatin1(c.prefix));
    }
}

TEST(AptLists, TheSourceFileNamesItsAddressesSuitesAndKey)
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("quillby.sources"));
    writeFile(path, "# Quillby\nTypes: deb\nURIs: https://apt.quillby.app\n https://mirror.quillby.app\n"
                    "Suites: stable\nComponents: main\nSigned-By: /usr/share/keyrings/quillby-archive-keyring.gpg\n\n"
                    "Types: deb\nURIs: https://elsewhere.example\nSuites: stable\n");
    const auto source = update_package::readAptSource(path);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->uris,
              (QStringList{QStringLiteral("https://apt.quillby.app"), QStringLiteral("https://mirror.quillby.app")}));
    EXPECT_EQ(source->suites, QStringList{QStringLiteral("stable")});
    EXPECT_EQ(source->signedBy, QStringLiteral("/usr/share/keyrings/quillby-archive-keyring.gpg"));
    writeFile(path, "Types: deb\nURIs: https://apt.quillby.app\nSuites: stable\nEnabled: no\n");
    EXPECT_FALSE(update_package::readAptSource(path));
    EXPECT_FALSE(update_package::readAptSource(root.filePath(QStringLiteral("missing.sources"))));
}

// apt's lists as a fake folder: which source offers what is read from the files apt keeps for
// each source (named after its address), never from the label PackageKit puts in package ids.
class FakeAptLists {
public:
    QTemporaryDir folder;

    // A source as apt keeps it after an update: its InRelease and the Packages index of main.
    void add(const QString &prefix, const QString &origin, const QStringList &quillbyVersions,
             const QByteArray &otherStanzas = {})
    {
        writeFile(folder.filePath(prefix + QStringLiteral("InRelease")),
                  "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA512\n\nOrigin: " + origin.toUtf8() +
                      "\nLabel: " + origin.toUtf8() + "\nSuite: stable\nComponents: main\n"
                      "-----BEGIN PGP SIGNATURE-----\n\nabc\n-----END PGP SIGNATURE-----\n");
        QByteArray packages = otherStanzas;
        for (const QString &version : quillbyVersions) {
            packages += "Package: quillby\nVersion: " + version.toUtf8() +
                        "\nArchitecture: amd64\nDepends: libc6\nFilename: pool/main/q/quillby/quillby.deb\n\n";
        }
        writeFile(folder.filePath(prefix + QStringLiteral("main_binary-amd64_Packages")), packages);
    }
};

update_package::AptSource ourSource()
{
    return {{QStringLiteral("https://apt.quillby.app/repo")}, {QStringLiteral("stable")}, {QStringLiteral("main")},
            QStringLiteral("/usr/share/keyrings/quillby-archive-keyring.gpg")};
}

const QString kOurs = QStringLiteral("apt.quillby.app_repo_dists_stable_");
const QString kOther = QStringLiteral("packages.example.org_debian_dists_stable_");

TEST(AptLists, OnlyTheSourceOfQuillbySourcesMayOfferTheUpdate)
{
    const QByteArray lookalikes = "Package: quillby-dev\nVersion: 9.0.0\n\nPackage: tool\nVersion: 9.0.0\n"
                                  "Depends: quillby\nDescription: Package: quillby\nVersion: 9.0.0\n\n";
    struct Case {
        const char *name;
        QString otherOrigin;
        QStringList otherVersions;
        QStringList ours;   // empty: our source is not in the lists
        QString conflict;
    };
    const Case cases[] = {
        {"only ours offers it", QStringLiteral("Example"), {QStringLiteral("1.0.0")},
         {QStringLiteral("1.4.1"), QStringLiteral("1.5.0")}, {}},
        {"another one offers an older one", QStringLiteral("Example"), {QStringLiteral("1.4.9")},
         {QStringLiteral("1.5.0")}, {}},
        {"another one calls itself Quillby", QStringLiteral("Quillby"), {}, {QStringLiteral("1.5.0")},
         QStringLiteral("another apt source, packages.example.org/debian/dists/stable, also calls itself Quillby")},
        {"another one calls itself QUILLBY without our lists", QStringLiteral("QUILLBY"), {QStringLiteral("1.5.0")}, {},
         QStringLiteral("another apt source, packages.example.org/debian/dists/stable, also calls itself QUILLBY")},
        {"another one offers a newer one", QStringLiteral("Example"), {QStringLiteral("9.0.0")},
         {QStringLiteral("1.5.0")},
         QStringLiteral("another apt source, packages.example.org/debian/dists/stable, offers quillby 9.0.0")},
        {"another one offers the same one", QStringLiteral("Example"), {QStringLiteral("1.5.0")},
         {QStringLiteral("1.5.0")},
         QStringLiteral("another apt source, packages.example.org/debian/dists/stable, offers quillby 1.5.0")},
        {"only another one offers a newer one", QStringLiteral("Example"), {QStringLiteral("1.5.0")}, {},
         QStringLiteral("another apt source, packages.example.org/debian/dists/stable, offers quillby 1.5.0")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeAptLists lists;
        if (!c.ours.isEmpty()) {
            lists.add(kOurs, QStringLiteral("Quillby"), c.ours, lookalikes);
        }
        lists.add(kOther, c.otherOrigin, c.otherVersions, lookalikes);
        const auto verdict =
            update_package::judgeSources(lists.folder.path(), ourSource(), QStringLiteral("quillby"),
                                         QStringLiteral("quillby-stable-main"), QStringLiteral("1.4.2"));
        EXPECT_EQ(verdict.versions, c.ours);
        EXPECT_EQ(verdict.conflict, c.conflict);
    }
}

// apt keeps indexes compressed (lz4 on Debian): they are read through apt's own reader, and one
// that cannot be read stops the install, since what it offers cannot be told.
TEST(AptLists, CompressedListsAreReadAndAnUnreadableOneStopsTheInstall)
{
    FakeAptLists lists;
    lists.add(kOurs, QStringLiteral("Quillby"), {QStringLiteral("1.5.0")});
    lists.add(kOther, QStringLiteral("Example"), {QStringLiteral("9.0.0")});
    const QString plain = lists.folder.filePath(kOther + QStringLiteral("main_binary-amd64_Packages"));
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {plain});
    ASSERT_TRUE(gzip.waitForFinished() && gzip.exitCode() == 0);
    ASSERT_TRUE(QFile::exists(plain + QStringLiteral(".gz")));
    const auto judge = [&] {
        return update_package::judgeSources(lists.folder.path(), ourSource(), QStringLiteral("quillby"),
                                            QStringLiteral("quillby-stable-main"), QStringLiteral("1.4.2"));
    };
    EXPECT_EQ(judge().conflict,
              QStringLiteral("another apt source, packages.example.org/debian/dists/stable, offers quillby 9.0.0"));

    ASSERT_TRUE(QFile::remove(plain + QStringLiteral(".gz")));
    writeFile(plain + QStringLiteral(".lz4"), "not lz4 at all");
    EXPECT_EQ(judge().conflict, QStringLiteral("the lists of another apt source, "
                                               "packages.example.org/debian/dists/stable, cannot be read"));
    EXPECT_EQ(judge().versions, QStringList{QStringLiteral("1.5.0")});
}

} // namespace
} // namespace quillby::test
