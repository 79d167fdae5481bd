#include "services/AptLists.h"

#include "services/AppcastFeed.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QUrl>

#include <algorithm>

namespace quillby::update_package {

namespace {

constexpr qint64 kMaximumSourceBytes = 64 * 1024;
constexpr qint64 kMaximumReleaseBytes = 4 * 1024 * 1024;
constexpr int kReaderTimeoutMs = 60000;

// What apt knows of one source from its lists: the Origin its Release names and the versions of
// the package its Packages indexes hold.
struct ListedSource {
    QString origin;
    QStringList versions;
};

QString releaseOrigin(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // A Release file, or an InRelease file: the same fields inside a clear-signed message.
    for (const QByteArray &line : file.read(kMaximumReleaseBytes).split('\n')) {
        if (line.startsWith("-----BEGIN PGP SIGNATURE")) {
            break;
        }
        if (line.startsWith("Origin:")) {
            return QString::fromUtf8(line.mid(7)).trimmed();
        }
    }
    return {};
}

// Adds the versions of `package` in whole stanzas of a Packages index to `versions`.
void collectVersions(QByteArrayView data, const QByteArray &stanzaStart, QStringList &versions)
{
    for (qsizetype at = data.indexOf(stanzaStart); at >= 0; at = data.indexOf(stanzaStart, at + 1)) {
        if (at > 0 && data.at(at - 1) != '\n') {
            continue;   // the name inside another field
        }
        qsizetype end = data.indexOf(QByteArrayView("\n\n"), at);
        if (end < 0) {
            end = data.size();
        }
        const QByteArrayView stanza = data.sliced(at, end - at);
        const qsizetype version = stanza.indexOf(QByteArrayView("\nVersion: "));
        if (version < 0) {
            continue;
        }
        qsizetype lineEnd = stanza.indexOf('\n', version + 1);
        if (lineEnd < 0) {
            lineEnd = stanza.size();
        }
        const qsizetype from = version + 10;
        versions << QString::fromUtf8(stanza.sliced(from, lineEnd - from)).trimmed();
    }
}

// The versions of `package` in a Packages index; nothing when it cannot be read. apt keeps the
// indexes as they came or compressed (lz4 on Debian): a plain one is mapped, not copied (a
// distribution's main archive has tens of megabytes of them); a compressed one is read through
// apt's own reader, stanza by stanza.
std::optional<QStringList> packageVersions(const QString &path, const QString &package)
{
    const QByteArray stanzaStart = "Package: " + package.toUtf8() + '\n';
    QStringList versions;
    if (path.endsWith(QLatin1String("_Packages"))) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        if (file.size() == 0) {
            return versions;
        }
        if (uchar *mapped = file.map(0, file.size())) {
            collectVersions(QByteArrayView(mapped, file.size()), stanzaStart, versions);
        } else {
            collectVersions(file.readAll(), stanzaStart, versions);
        }
        return versions;
    }
    QProcess reader;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    reader.setProcessEnvironment(environment);
    reader.setStandardInputFile(QProcess::nullDevice());
    reader.setStandardErrorFile(QProcess::nullDevice());
    reader.start(QStringLiteral("/usr/lib/apt/apt-helper"), {QStringLiteral("cat-file"), path}, QIODevice::ReadOnly);
    if (!reader.waitForStarted(kReaderTimeoutMs)) {
        return std::nullopt;
    }
    QByteArray pending;
    for (;;) {
        const bool more = reader.waitForReadyRead(kReaderTimeoutMs);
        pending += reader.readAllStandardOutput();
        // Whole stanzas now; the rest waits for the next piece.
        const qsizetype cut = pending.lastIndexOf(QByteArrayView("\n\n"));
        if (cut >= 0) {
            collectVersions(QByteArrayView(pending).first(cut + 1), stanzaStart, versions);
            pending.remove(0, cut + 2);
        }
        if (!more) {
            break;
        }
    }
    if (reader.state() != QProcess::NotRunning && !reader.waitForFinished(kReaderTimeoutMs)) {
        reader.kill();
        reader.waitForFinished(kReaderTimeoutMs);
        return std::nullopt;
    }
    if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
        return std::nullopt;
    }
    collectVersions(pending, stanzaStart, versions);
    return versions;
}

// A Packages index as apt keeps it: "..._Packages", possibly with a compressor's extension.
bool isPackagesIndex(const QString &name)
{
    static const QStringList endings{QStringLiteral("_Packages"),     QStringLiteral("_Packages.lz4"),
                                     QStringLiteral("_Packages.gz"),  QStringLiteral("_Packages.xz"),
                                     QStringLiteral("_Packages.zst"), QStringLiteral("_Packages.bz2"),
                                     QStringLiteral("_Packages.lzma")};
    return std::any_of(endings.cbegin(), endings.cend(),
                       [&name](const QString &ending) { return name.endsWith(ending); });
}

// How a list file's name shows its source to a person: "example.org/repo/dists/stable".
QString readableSource(const QString &prefix)
{
    QString name = prefix;
    name.replace(QLatin1Char('_'), QLatin1Char('/'));
    while (name.endsWith(QLatin1Char('/'))) {
        name.chop(1);
    }
    return QUrl::fromPercentEncoding(name.toUtf8());
}

QString newest(const QStringList &versions)
{
    QString best;
    for (const QString &version : versions) {
        if (best.isEmpty() || appcast::compareVersions(version, best) > 0) {
            best = version;
        }
    }
    return best;
}

} // namespace

std::optional<AptSource> readAptSource(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink() || info.size() > kMaximumSourceBytes) {
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // deb822: entries separated by empty lines, "Field: value" with continuation lines that
    // start with a space. Only the first entry is ours.
    bool deb = false;
    bool enabled = true;
    bool inEntry = false;
    AptSource source;
    QStringList *continued = nullptr;
    const auto words = [](const QString &value) { return value.split(QLatin1Char(' '), Qt::SkipEmptyParts); };
    for (const QByteArray &raw : file.read(kMaximumSourceBytes).split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.trimmed().isEmpty()) {
            if (inEntry) {
                break;
            }
            continue;
        }
        if (line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.front().isSpace()) {
            if (continued) {
                *continued << words(line.simplified());
            }
            continue;
        }
        inEntry = true;
        continued = nullptr;
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon <= 0) {
            return std::nullopt;
        }
        const QString field = line.left(colon).trimmed().toLower();
        const QString value = line.mid(colon + 1).simplified();
        if (field == QLatin1String("types")) {
            deb = words(value).contains(QStringLiteral("deb"));
        } else if (field == QLatin1String("uris")) {
            source.uris = words(value);
            continued = &source.uris;
        } else if (field == QLatin1String("suites")) {
            source.suites = words(value);
            continued = &source.suites;
        } else if (field == QLatin1String("components")) {
            source.components = words(value);
            continued = &source.components;
        } else if (field == QLatin1String("signed-by")) {
            source.signedBy = value;
        } else if (field == QLatin1String("enabled")) {
            enabled = value.toLower() != QLatin1String("no");
        }
    }
    if (!deb || !enabled || source.uris.isEmpty() || source.suites.isEmpty()) {
        return std::nullopt;
    }
    return source;
}

QString aptListsPrefix(const QString &uri, const QString &suite)
{
    const QUrl url(uri);
    QString site = url.host(QUrl::FullyEncoded);
    if (url.port() != -1) {
        site += QLatin1Char(':') + QString::number(url.port());
    }
    QString path = site + url.path(QUrl::FullyDecoded);
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    // A suite that ends in "/" names a flat repository's folder; any other lives under dists/.
    path += suite.endsWith(QLatin1Char('/')) ? suite : QStringLiteral("dists/") + suite + QLatin1Char('/');
    // apt's URItoFileName: these characters, controls, space and anything beyond ASCII as %xx.
    static const QByteArray quoted = "\\|{}[]<>\"^~_=!@#$%^&*";
    QString name;
    for (const char c : path.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || quoted.contains(c)) {
            name += QStringLiteral("%%1").arg(static_cast<uint>(byte), 2, 16, QLatin1Char('0'));
        } else {
            name += QLatin1Char(c == '/' ? '_' : c);
        }
    }
    return name;
}

SourceVerdict judgeSources(const QString &listsFolder, const AptSource &source, const QString &package,
                           const QString &originLabel, const QString &current)
{
    const QDir lists(listsFolder);
    const QStringList names = lists.entryList(QDir::Files, QDir::Name);
    // Each source by the start of its list files' names, from its Release or InRelease file.
    QMap<QString, ListedSource> sources;
    for (const QString &name : names) {
        for (const QLatin1String release : {QLatin1String("_InRelease"), QLatin1String("_Release")}) {
            if (name.endsWith(release)) {
                const QString prefix = name.chopped(release.size() - 1);
                ListedSource &listed = sources[prefix];
                if (listed.origin.isEmpty()) {
                    listed.origin = releaseOrigin(lists.filePath(name));
                }
            }
        }
    }
    QStringList unreadable;   // sources with an index that could not be read
    for (const QString &name : names) {
        if (!isPackagesIndex(name)) {
            continue;
        }
        // The longest source name it starts with; a Packages file of no known source stands for
        // a source of its own.
        QString owner = name;
        qsizetype longest = 0;
        for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
            if (it.key().size() > longest && name.startsWith(it.key())) {
                owner = it.key();
                longest = it.key().size();
            }
        }
        const std::optional<QStringList> versions = packageVersions(lists.filePath(name), package);
        if (versions) {
            sources[owner].versions << *versions;
        } else {
            unreadable << owner;
            sources[owner];
        }
    }

    QStringList ours;
    for (const QString &uri : source.uris) {
        for (const QString &suite : source.suites) {
            ours << aptListsPrefix(uri, suite);
        }
    }
    const auto isOurs = [&ours](const QString &prefix) {
        return std::any_of(ours.cbegin(), ours.cend(),
                           [&prefix](const QString &own) { return prefix.compare(own, Qt::CaseInsensitive) == 0; });
    };
    SourceVerdict verdict;
    QStringList ourOrigins;
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        if (isOurs(it.key())) {
            verdict.versions << it->versions;
            if (!it->origin.isEmpty()) {
                ourOrigins << it->origin.toLower();
            }
        }
    }
    const QString ourNewest = newest(verdict.versions);
    for (auto it = sources.cbegin(); it != sources.cend() && verdict.conflict.isEmpty(); ++it) {
        if (isOurs(it.key())) {
            continue;
        }
        if (unreadable.contains(it.key())) {
            // What it offers cannot be told: nothing is installed rather than a guess.
            verdict.conflict = QStringLiteral("the lists of another apt source, %1, cannot be read")
                                   .arg(readableSource(it.key()));
            break;
        }
        const QString origin = it->origin.toLower();
        if (!origin.isEmpty() &&
            (ourOrigins.contains(origin) || originLabel.toLower().startsWith(origin + QLatin1Char('-')))) {
            verdict.conflict = QStringLiteral("another apt source, %1, also calls itself %2")
                                   .arg(readableSource(it.key()), it->origin);
            break;
        }
        const QString theirs = newest(it->versions);
        if (!theirs.isEmpty() && appcast::compareVersions(theirs, current) > 0 &&
            (ourNewest.isEmpty() || appcast::compareVersions(theirs, ourNewest) >= 0)) {
            verdict.conflict =
                QStringLiteral("another apt source, %1, offers %2 %3").arg(readableSource(it.key()), package, theirs);
        }
    }
    return verdict;
}

} // namespace quillby::update_package
