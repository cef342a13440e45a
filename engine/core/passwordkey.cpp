// PBKDF2-HMAC-SHA256, the key the expected password is stored as.
#include "engine/utility.h"

#include <QByteArray>
#include <QMessageAuthenticationCode>

#include <cstring>

// Null arguments and an iteration count outside 1 to PASSWORD_KEY_MAX_ITERATIONS return -1 and
// leave keyHex untouched.
int DerivePasswordKey(const char *password, const char *saltHex, int iterations, char keyHex[65])
{
    if (!password || !saltHex || !keyHex || iterations < 1 || iterations > PASSWORD_KEY_MAX_ITERATIONS)
        return -1;
    const QByteArray salt = QByteArray::fromHex(saltHex);
    // fromHex skips characters that are not hex digits, so the salt is encoded again and compared
    // with the lowercased input: "0g" or an odd count of digits fails, while uppercase hex passes.
    if (salt.isEmpty() || salt.toHex() != QByteArray(saltHex).toLower())
        return -1;
    const QByteArray key(password);
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, key);
    // The salt followed by the big-endian block index 1 starts PBKDF2's first and only block,
    // because SHA-256's 32 bytes already fill the 64-digit key.
    mac.addData(salt + QByteArray("\x00\x00\x00\x01", 4));
    QByteArray u = mac.result();
    QByteArray t = u;
    // Each round MACs the previous round's output and XORs it into t; with iterations 1 the loop
    // never runs and t is the first MAC.
    for (int i = 1; i < iterations; ++i) {
        mac.reset();
        mac.addData(u);
        u = mac.result();
        for (int j = 0; j < t.size(); ++j)
            t[j] = char(t[j] ^ u[j]);
    }
    const QByteArray hex = t.toHex();
    std::memcpy(keyHex, hex.constData(), 64);
    keyHex[64] = '\0';
    return 0;
}

