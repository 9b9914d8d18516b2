/*
 * Draws each entry's daily random offset and keeps the site seed it depends on.
 * randomOffsetSeconds builds a message from the entry id in UTF-8, a zero byte and the ISO date.
 * It takes the HMAC-SHA256 of that message under the seed through a thread-local KeyedHash and
 * maps the first 8 bytes of the MAC onto the window. The seed comes from loadOrCreateRandomSeed,
 * so the same seed, entry and date give the same offset on every call.
 */
#include "random_offset.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cstring>

namespace zerlin {

namespace {

constexpr int kSeedBytes = 32;

// HMAC-SHA256 (RFC 2104) with the key's pads made once and the hashes kept
// for the next draw: a day's schedule draws for hundreds of entries, and
// QMessageAuthenticationCode::hash sets everything up afresh each time.
class KeyedHash
{
public:
    QByteArrayView mac(const QByteArray &key, QByteArrayView message)
    {
        // The pads are rebuilt only when the seed differs from the last one used on this thread.
        if (key != m_key)
            setKey(key);
        // Both hashes are reused across calls, so they are reset first; the returned view refers
        // to m_outer's result and is overwritten by the next mac() call.
        m_inner.reset();
        m_inner.addData(m_innerPad);
        m_inner.addData(message);
        m_outer.reset();
        m_outer.addData(m_outerPad);
        m_outer.addData(m_inner.resultView());
        return m_outer.resultView();
    }

private:
    static constexpr qsizetype kBlockBytes = 64;

    void setKey(const QByteArray &key)
    {
        m_key = key;
        // A key longer than the 64-byte SHA-256 block is hashed down to 32 bytes first, then
        // zero-padded to a full block.
        QByteArray block = key.size() > kBlockBytes
                               ? QCryptographicHash::hash(key, QCryptographicHash::Sha256)
                               : key;
        block.resize(kBlockBytes, '\0');
        m_innerPad = block;
        m_outerPad = block;
        for (qsizetype i = 0; i < kBlockBytes; ++i) {
            m_innerPad[i] = char(m_innerPad.at(i) ^ 0x36);
            m_outerPad[i] = char(m_outerPad.at(i) ^ 0x5c);
        }
    }

    QByteArray m_key;
    QByteArray m_innerPad;
    QByteArray m_outerPad;
    QCryptographicHash m_inner{QCryptographicHash::Sha256};
    QCryptographicHash m_outer{QCryptographicHash::Sha256};
};

// The date as Qt::ISODate writes it, without going through a QString.
void appendIsoDate(QByteArray &text, const QDate &date)
{
    const int year = date.year();
    // Four digits cannot hold these years, so Qt formats them instead.
    if (year < 1 || year > 9999) {
        text += date.toString(Qt::ISODate).toLatin1();
        return;
    }
    // For year 987, month 11, day 5 the digits are 0,9,8,7,1,1,0,5, and dashes go before indexes 4
    // and 6, giving "0987-11-05".
    const int digits[] = {year / 1000,       year / 100 % 10,   year / 10 % 10,  year % 10,
                          date.month() / 10, date.month() % 10, date.day() / 10, date.day() % 10};
    for (int i = 0; i < 8; ++i) {
        if (i == 4 || i == 6)
            text += '-';
        text += char('0' + digits[i]);
    }
}

} // namespace

int randomOffsetSeconds(const QByteArray &seed, const QString &entryId, const QDate &date,
                        int minutes)
{
    if (minutes <= 0)
        return 0;
    thread_local KeyedHash keyed;
    thread_local QByteArray message;
    message = entryId.toUtf8();
    message += '\0';
    appendIsoDate(message, date);
    const QByteArrayView mac = keyed.mac(seed, message);
    quint64 draw = 0;
    // The first 8 MAC bytes are read in the machine's byte order.
    std::memcpy(&draw, mac.data(), sizeof draw);
    // 2^64 against at most 7,201 values: the bias of the remainder is far
    // below anything a day's time could show.
    const quint64 span = quint64(minutes) * 120 + 1;
    // With minutes = 5, span is 601, the remainder lies in 0..600, and subtracting 300 gives
    // -300..+300 seconds.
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
        // At most 128 characters are read; trimming drops the trailing newline the writer adds
        // before hex decoding.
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
    // The 32 seed bytes are filled as eight 32-bit words.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(seed.data()),
                                         reinterpret_cast<quint32 *>(seed.data() + kSeedBytes));
    QSaveFile file(path);
    // If any step fails, commit is never reached, so no partial seed file replaces the path.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(seed.toHex() + '\n') < 0 || !file.commit()) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return seed;
}

} // namespace zerlin
