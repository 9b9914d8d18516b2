#include "random_offset.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cstring>

namespace zerlin {

namespace {

constexpr int kSeedBytes = 32;

} // namespace

int randomOffsetSeconds(const QByteArray &seed, const QString &entryId, const QDate &date,
                        int minutes)
{
    if (minutes <= 0)
        return 0;
    const QByteArray message = entryId.toUtf8() + '\0' + date.toString(Qt::ISODate).toLatin1();
    const QByteArray mac =
        QMessageAuthenticationCode::hash(message, seed, QCryptographicHash::Sha256);
    quint64 draw = 0;
    std::memcpy(&draw, mac.constData(), sizeof draw);
    // 2^64 against at most 7,201 values: the bias of the remainder is far
    // below anything a day's time could show.
    const quint64 span = quint64(minutes) * 120 + 1;
    return int(draw % span) - minutes * 60;
}

std::optional<QByteArray> loadOrCreateRandomSeed(const QString &path, QString *error)
{
    QFile existing(path);
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("%1: %2").arg(path, existing.errorString());
            return std::nullopt;
        }
        const QByteArray seed = QByteArray::fromHex(existing.read(4 * kSeedBytes).trimmed());
        if (seed.size() == kSeedBytes)
            return seed;
        *error = QStringLiteral("%1: holds no seed of %2 bytes in hexadecimal; remove it and a "
                                "new one is made (the random times change)")
                     .arg(path)
                     .arg(kSeedBytes);
        return std::nullopt;
    }
    QByteArray seed(kSeedBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(seed.data()),
                                         reinterpret_cast<quint32 *>(seed.data() + kSeedBytes));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(seed.toHex() + '\n') < 0 || !file.commit()) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return seed;
}

} // namespace zerlin
