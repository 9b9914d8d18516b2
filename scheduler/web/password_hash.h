#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace zerlin::web {

// Argon2id password hashes (libsodium's crypto_pwhash_str), the only form
// a password is kept in.
class PasswordHash
{
public:
    enum class Cost {
        // 7 MiB and 5 passes (a setting OWASP gives for Argon2id): a login
        // costs the small service a few MiB at its peak, not libsodium's
        // interactive 64 MiB.
        Standard,
        Least, // the least libsodium allows, for tests that log in often
    };
    static constexpr unsigned long long kStandardPasses = 5;
    static constexpr size_t kStandardMemory = 7 * 1024 * 1024;

    // The hash of `password` with a fresh salt; empty when libsodium cannot
    // work (out of memory).
    static QByteArray hash(const QString &password, Cost cost = Cost::Standard);
    // Whether `password` matches `hash`, in constant time.
    static bool verify(const QByteArray &hash, const QString &password);
    // A hash to check against when the user does not exist, so that a
    // wrong name costs as long as a wrong password.
    static const QByteArray &decoy();
    // Whether two tokens are equal, in a time that does not tell how much of
    // them matched.
    static bool sameToken(const QByteArray &a, const QByteArray &b);
    // `bytes` from the system's random source, as hex.
    static QByteArray randomToken(int bytes);
};

} // namespace zerlin::web
