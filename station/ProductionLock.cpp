/*
 * Keeps a password in the settings as a random salt, an iteration count and the PBKDF2 digest
 * derived with them. An entered password is checked by deriving again with the kept salt and count
 * and comparing the two digests.
 */
#include "ProductionLock.h"

#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QSettings>

#include <array>

namespace quorvane::station {

namespace {

constexpr char kSaltKey[] = "lock/salt";
constexpr char kDigestKey[] = "lock/pbkdf2";
constexpr char kIterationsKey[] = "lock/iterations";
// About a tenth of a second on a bench PC: nothing to an engineer, slow for a guesser.
constexpr int kIterations = 120'000;
constexpr int kSaltBytes = 16;
constexpr int kDigestBytes = 32;

QByteArray Digest(const QString &password, const QByteArray &salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                              iterations, kDigestBytes);
}

// Compared whole, whatever the first difference: how long it takes tells nothing.
bool SameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    // Differences are gathered with OR, so a later equal byte cannot clear an earlier one: 0x41
    // against 0x43 leaves 0x02 to the end.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

bool HasLockPassword(const QSettings &settings)
{
    return !settings.value(QLatin1String(kDigestKey)).toByteArray().isEmpty();
}

void SetLockPassword(QSettings &settings, const QString &password)
{
    // The generator fills whole 32-bit words: 16 bytes of salt are four of them.
    std::array<quint32, kSaltBytes / sizeof(quint32)> words{};
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    const QByteArray salt(reinterpret_cast<const char *>(words.data()), kSaltBytes);
    settings.setValue(QLatin1String(kSaltKey), salt.toBase64());
    // Kept beside the digest, so that a password set earlier still verifies after kIterations
    // changes.
    settings.setValue(QLatin1String(kIterationsKey), kIterations);
    settings.setValue(QLatin1String(kDigestKey), Digest(password, salt, kIterations).toBase64());
}

bool IsLockPassword(const QSettings &settings, const QString &password)
{
    const QByteArray salt =
        QByteArray::fromBase64(settings.value(QLatin1String(kSaltKey)).toByteArray());
    const QByteArray kept =
        QByteArray::fromBase64(settings.value(QLatin1String(kDigestKey)).toByteArray());
    const int iterations = settings.value(QLatin1String(kIterationsKey)).toInt();
    // Missing or damaged entries refuse whatever is entered: an absent count reads as 0, and the
    // digest must decode to exactly 32 bytes.
    if (salt.isEmpty() || kept.size() != kDigestBytes || iterations <= 0)
        return false;
    return SameBytes(Digest(password, salt, iterations), kept);
}

} // namespace quorvane::station
