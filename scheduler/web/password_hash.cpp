/*
 * Wraps libsodium for the web login: Argon2id hash strings and their verification, a decoy hash
 * for unknown users, constant-time token comparison and random hex tokens. Every function first
 * makes sure sodium_init has run.
 */
#include "password_hash.h"

#include <sodium.h>

#include <vector>

namespace zerlin::web {

namespace {

bool sodiumReady()
{
    // sodium_init runs once, on first use; it returns 1 when already initialised, hence the test
    // for at least 0.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

QByteArray PasswordHash::hash(const QString &password, Cost cost)
{
    if (!sodiumReady())
        return {};
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    // Least uses libsodium's own minimum passes and memory.
    if (crypto_pwhash_str(out, utf8.constData(), quint64(utf8.size()),
                          cost == Cost::Least ? crypto_pwhash_OPSLIMIT_MIN : kStandardPasses,
                          cost == Cost::Least ? crypto_pwhash_MEMLIMIT_MIN : kStandardMemory) != 0)
        return {};
    return QByteArray(out);
}

bool PasswordHash::verify(const QByteArray &hash, const QString &password)
{
    // A valid hash string is shorter than crypto_pwhash_STRBYTES, which counts the ending NUL;
    // anything empty or longer fails without hashing.
    if (!sodiumReady() || hash.isEmpty() || hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    const QByteArray utf8 = password.toUtf8();
    return crypto_pwhash_str_verify(hash.constData(), utf8.constData(), quint64(utf8.size())) == 0;
}

const QByteArray &PasswordHash::decoy()
{
    // Made once from a random 16-byte token, so no password is known to match it.
    static const QByteArray decoy = hash(QString::fromLatin1(randomToken(16)));
    return decoy;
}

bool PasswordHash::sameToken(const QByteArray &a, const QByteArray &b)
{
    // Empty tokens never match, so an absent header cannot equal an empty token.
    return sodiumReady() && !a.isEmpty() && a.size() == b.size() &&
           sodium_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

QByteArray PasswordHash::randomToken(int bytes)
{
    sodiumReady();
    std::vector<unsigned char> buffer(static_cast<size_t>(bytes));
    randombytes_buf(buffer.data(), buffer.size());
    // Hex doubles the length: 16 bytes give 32 characters.
    return QByteArray(reinterpret_cast<const char *>(buffer.data()), bytes).toHex();
}

} // namespace zerlin::web
