// Decryption of event media against vectors made by the openssl command line.
#include <gtest/gtest.h>

#include <QByteArray>

#include <string>

#include "TestEnv.h"
#include "cloud/QIViotCoder.h"

namespace {

// ISO/IEC 7816-4: 0x80, then zeros to the block; always at least one byte.
QByteArray pad(const QByteArray& plain) {
  // The end mark goes in before the fill, so input that already ends on a block gains a whole
  // extra one: 15 bytes become 16, but 16 bytes become 32 and none become 16.
  QByteArray p = plain + '\x80';
  while (p.size() % 16) p += '\0';
  return p;
}

// AES-128-CBC of already padded bytes by the openssl program.
QByteArray opensslEncrypt(const QByteArray& padded, const QByteArray& key, const QByteArray& iv) {
  qivtest::TempDir dir;
  const std::string in = dir.file("plain.bin"), out = dir.file("cipher.bin");
  qivtest::writeFile(in, padded.toStdString());
  // The input is padded already, so -nopad keeps openssl from adding a padding block of its own,
  // which would make the cipher one block longer than the tests expect.
  const std::string cmd = "openssl enc -aes-128-cbc -nopad -K " + key.toHex().toStdString() + " -iv " +
                          iv.toHex().toStdString() + " -in " + in + " -out " + out;
  EXPECT_EQ(qivtest::runCommand(cmd), 0) << cmd;
  return QByteArray::fromStdString(qivtest::readFile(out));
}

TEST(CoderTest, DecryptsOpensslVectorsAndKeepsThePadding) {
  QIViotCoder coder;
  const QByteArray key = "k1001thumbkey016";
  // The lengths sit around the block edge: 15 pads to 16, 16 to 32, 17 to 32 and 100 to 112.
  for (int len : {0, 1, 15, 16, 17, 100}) {
    SCOPED_TRACE(len);
    QByteArray plain;
    for (int i = 0; i < len; ++i) plain += static_cast<char>((i * 37 + 11) & 0xff);
    const QByteArray cipher = opensslEncrypt(pad(plain), key, key);
    ASSERT_EQ(cipher.size(), pad(plain).size());
    EXPECT_EQ(coder.decryptResponseAes(cipher, key, key), pad(plain));
    // With a 16-byte key this call has to give the same bytes as decryptResponseAes, its name
    // notwithstanding.
    EXPECT_EQ(coder.decryptResponseAes256(cipher, key, key), pad(plain));
  }
}

TEST(CoderTest, UsesTheGivenInitialisationVector) {
  QIViotCoder coder;
  const QByteArray key = "0123456789abcdef", iv = "fedcba9876543210";
  const QByteArray plain = pad("two blocks of event picture bytes");
  const QByteArray cipher = opensslEncrypt(plain, key, iv);
  EXPECT_EQ(coder.decryptResponseAes(cipher, key, iv), plain);
  // With the key as iv only the first block comes out wrong.
  const QByteArray other = coder.decryptResponseAes(cipher, key, key);
  // CBC mixes the vector into the first block only; each later block is mixed with the cipher
  // block before it, so bytes from 16 on survive a wrong vector.
  EXPECT_NE(other.left(16), plain.left(16));
  EXPECT_EQ(other.mid(16), plain.mid(16));
}

TEST(CoderTest, RefusesWhatCannotBeDecrypted) {
  QIViotCoder coder;
  const QByteArray key = "0123456789abcdef";
  const QByteArray cipher = opensslEncrypt(pad("picture"), key, key);
  // A refusal shows as an empty array, which cannot be mistaken for a success: the padding is
  // kept, so decrypted data has at least one block.
  EXPECT_TRUE(coder.decryptResponseAes(cipher, key.left(15), key).isEmpty());
  EXPECT_TRUE(coder.decryptResponseAes(cipher, key + "x", key).isEmpty());
  EXPECT_TRUE(coder.decryptResponseAes(cipher, key, QByteArray()).isEmpty());
  EXPECT_TRUE(coder.decryptResponseAes(cipher, key, key.left(15)).isEmpty());
  EXPECT_TRUE(coder.decryptResponseAes(cipher + "x", key, key).isEmpty());  // not whole blocks
  EXPECT_TRUE(coder.decryptResponseAes(cipher.left(15), key, key).isEmpty());
  EXPECT_TRUE(coder.decryptResponseAes(QByteArray(), key, key).isEmpty());
}

}  // namespace
