/*
 * Opens files for writing or reading only where they resolve inside the export folder. Each open
 * resolves the folder with realpath and checks that the requested location lies under it. It then
 * opens by descriptor with O_NOFOLLOW and without blocking, and checks again where the open
 * descriptor really points via /proc/self/fd. It requires a regular file with a single link,
 * switches to blocking, and hands the descriptor to a QFile that closes it. Every failure throws
 * VorlakError naming the path; until the QFile owns the descriptor, Descriptor closes it on every
 * throw.
 */
#include "exportfolder.h"

#include "vorlakerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The path with every link resolved; empty when some part of it does not exist.
QString resolvedPath(const QString &path)
{
    char buffer[PATH_MAX];
    // realpath fails when any component is missing, giving an empty result that callers treat as
    // "does not exist".
    if (!::realpath(QFile::encodeName(path).constData(), buffer))
        return {};
    return QFile::decodeName(buffer);
}

// The folder an open descriptor really is, whatever was renamed or re-linked since it was
// looked up by name.
QString pathOfDescriptor(int fd)
{
    char buffer[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    // readlink writes no terminating NUL, so only the n bytes it reports are used.
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer - 1);
    if (n < 0)
        return {};
    return QFile::decodeName(QByteArray(buffer, n));
}

bool isInside(const QString &path, const QString &root)
{
    // A slash is appended before the prefix test, so root "/data/out" admits "/data/out/a" but not
    // "/data/outside". A root of "/" already ends in a slash.
    return path == root ||
           path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    // After release the destructor closes nothing, so ownership passes cleanly to the QFile.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// A regular file with no other name: another name for a file elsewhere would reach it there.
void requirePlainFile(int fd, const QString &path)
{
    struct stat status {
    };
    if (::fstat(fd, &status) != 0)
        throw VorlakError(QStringLiteral("%1: %2").arg(path, systemText(errno)));
    if (!S_ISREG(status.st_mode))
        throw VorlakError(QStringLiteral("%1: not a regular file").arg(path));
    // st_nlink 1 means this directory entry is the file's only name.
    if (status.st_nlink > 1)
        throw VorlakError(QStringLiteral("%1: the file has other hard links").arg(path));
}

// Opened without blocking (a FIFO would hold open()), used blocking as any file.
bool makeBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    // Only O_NONBLOCK is cleared; the other status flags are kept.
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

} // namespace

std::unique_ptr<QFile> ExportFolder::openForWriting(const QString &path, QString *resolved) const
{
    const QString root = resolvedPath(m_folder);
    if (root.isEmpty())
        throw VorlakError(QStringLiteral("export folder %1 does not exist").arg(m_folder));
    // A relative path lands under root; an absolute path stays as given and must then pass
    // isInside.
    const QString absolute = QDir(root).absoluteFilePath(path);
    const QFileInfo info(absolute);
    const QString name = info.fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        throw VorlakError(QStringLiteral("%1: needs a file name").arg(path));
    // Only the parent is resolved, because the file may not exist yet. The last component is
    // opened by name with O_NOFOLLOW instead.
    const QString parent = resolvedPath(info.path());
    if (parent.isEmpty())
        throw VorlakError(QStringLiteral("%1: the folder does not exist").arg(path));
    const QString refused =
        QStringLiteral("%1: outside the export folder %2 (see --export-dir)").arg(path, root);
    if (!isInside(parent, root))
        throw VorlakError(refused);

    const Descriptor folder(::open(QFile::encodeName(parent).constData(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (folder.get() < 0)
        throw VorlakError(QStringLiteral("%1: %2").arg(path, systemText(errno)));
    // Rechecked on the open descriptor, so a folder renamed or re-linked after realpath is still
    // refused.
    if (!isInside(pathOfDescriptor(folder.get()), root))
        throw VorlakError(refused);

    Descriptor file(::openat(folder.get(), QFile::encodeName(name).constData(),
                             O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                             0644));
    if (file.get() < 0) {
        const int error = errno;
        // ELOOP comes from O_NOFOLLOW meeting a symbolic link. ENXIO comes from a non-blocking
        // write open of a FIFO with no reader, or of a socket.
        if (error == ELOOP)
            throw VorlakError(QStringLiteral("%1: is a symbolic link").arg(path));
        if (error == ENXIO)
            throw VorlakError(
                QStringLiteral("%1: not a regular file (a FIFO or socket)").arg(path));
        throw VorlakError(QStringLiteral("%1: %2").arg(path, systemText(error)));
    }
    // Truncation comes only after this check, so a refused existing file keeps its content.
    requirePlainFile(file.get(), path);
    if (!makeBlocking(file.get()) || ::ftruncate(file.get(), 0) != 0)
        throw VorlakError(QStringLiteral("%1: %2").arg(path, systemText(errno)));

    auto out = std::make_unique<QFile>();
    if (!out->open(file.get(), QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
        throw VorlakError(QStringLiteral("%1: %2").arg(path, out->errorString()));
    file.release();
    if (resolved)
        *resolved = parent + QLatin1Char('/') + name;
    return out;
}

std::unique_ptr<QFile> ExportFolder::openForReading(const QString &path, QString *resolved) const
{
    const QString root = resolvedPath(m_folder);
    if (root.isEmpty())
        throw VorlakError(QStringLiteral("export folder %1 does not exist").arg(m_folder));
    const QString absolute = QDir(root).absoluteFilePath(path);
    // The whole path is resolved here, because a file to read must already exist. errno still
    // holds realpath's reason.
    const QString real = resolvedPath(absolute);
    if (real.isEmpty())
        throw VorlakError(QStringLiteral("%1: %2").arg(path, systemText(errno)));
    const QString refused =
        QStringLiteral("%1: outside the export folder %2 (see --export-dir)").arg(path, root);
    if (!isInside(real, root))
        throw VorlakError(refused);

    // Not blocking: a FIFO nobody writes would otherwise hold the program in open().
    Descriptor file(::open(QFile::encodeName(real).constData(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0)
        throw VorlakError(QStringLiteral("%1: %2").arg(path, systemText(errno)));
    // As for writing, the check is repeated on what was actually opened.
    if (!isInside(pathOfDescriptor(file.get()), root))
        throw VorlakError(refused);
    requirePlainFile(file.get(), path);
    if (!makeBlocking(file.get()))
        throw VorlakError(QStringLiteral("%1: %2").arg(path, systemText(errno)));

    auto in = std::make_unique<QFile>();
    if (!in->open(file.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        throw VorlakError(QStringLiteral("%1: %2").arg(path, in->errorString()));
    file.release();
    if (resolved)
        *resolved = real;
    return in;
}
