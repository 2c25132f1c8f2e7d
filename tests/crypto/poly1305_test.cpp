/*
 * Checks Poly1305 tags from the one-shot `Poly1305Mac` and from the incremental Init/Update/Finish
 * path. They are compared with the RFC 8439 vectors, a python3-cryptography reference and the
 * openssl `mac` command. Both helpers return the 16-byte tag as lowercase hex so it can be
 * compared with the expected strings. Each vector is run through both paths, so any split of the
 * message into pieces must give the same tag as the whole. Other tests cover the empty message,
 * the wiping of the state in Finish and the all-zero key.
 */
#include "crypto/poly1305.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "common/crypto_test_util.h"

using namespace zel;
using namespace zeltest;

namespace {

// The 375-byte message of vectors 2 and 3; the length assertion in the A.3 test stops the run if
// this text is ever changed.
const char kIetf[] =
    "Any submission to the IETF intended by the Contributor for publication as all or part of "
    "an IETF Internet-Draft or RFC and any statement made within the context of an IETF "
    "activity is considered an \"IETF Contribution\". Such statements include oral statements "
    "in IETF sessions, as well as written and electronic communications made at any time or "
    "place, which are addressed to";

// Message of vector 4, with the embedded newlines forming part of the authenticated bytes.
const char kJabberwocky[] =
    "'Twas brillig, and the slithy toves\nDid gyre and gimble in the wabe:\n"
    "All mimsy were the borogoves,\nAnd the mome raths outgrabe.";

// The key needs at least 32 bytes: the first 16 are r and the last 16 are the pad added at the
// end, as the empty-message test shows.
std::string Tag(const Bytes& key, const Bytes& msg) {
  uint8_t tag[16];
  Poly1305Mac(key.data(), msg.data(), msg.size(), tag);
  return ToHex(tag, 16);
}

// Feeds msg in the given piece sizes (cycled) and returns the tag.
std::string TagInPieces(const Bytes& key, const Bytes& msg, const std::vector<size_t>& pieces) {
  Poly1305State st;
  Poly1305Init(&st, key.data());
  size_t pos = 0, k = 0;
  while (pos < msg.size()) {
    // Piece sizes repeat in order, and the last piece is cut to the bytes left. For example, 40
    // bytes with {1,15,16,17} go in as 1, 15, 16, then min(17, 8) = 8. Pieces must be non-empty
    // and each entry at least 1, or the loop never advances.
    size_t n = std::min(pieces[k++ % pieces.size()], msg.size() - pos);
    Poly1305Update(&st, msg.data() + pos, n);
    pos += n;
  }
  uint8_t tag[16];
  Poly1305Finish(&st, tag);
  return ToHex(tag, 16);
}

}  // namespace

TEST(Poly1305, Rfc8439Section252) {
  EXPECT_EQ(Tag(FromHex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b"),
                Str("Cryptographic Forum Research Group")),
            "a8061dc1305136c6c22b8baf0c0127a9");
}

// RFC 8439 Appendix A.3; vectors 5 to 11 exercise the final reduction and carries.
TEST(Poly1305, Rfc8439AppendixA3) {
  struct Case {
    const char* key;
    Bytes msg;
    const char* tag;
  };
  const std::string z16(32, '0');
  ASSERT_EQ(std::strlen(kIetf), 375u);
  // 64 bytes; vector 11 uses only its first 48, giving a different carry path and tag.
  const Bytes v10 = FromHex(
      "e33594d7505e43b900000000000000003394d7505e4379cd01000000000000000000000000000000000000000000"
      "000001000000000000000000000000000000");
  const Case cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", Bytes(64, 0),
       "00000000000000000000000000000000"},
      {"0000000000000000000000000000000036e5f6b5c5e06070f0efca96227a863e", Str(kIetf),
       "36e5f6b5c5e06070f0efca96227a863e"},
      {"36e5f6b5c5e06070f0efca96227a863e00000000000000000000000000000000", Str(kIetf),
       "f3477e7cd95417af89a6b8794c310cf0"},
      {"1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0", Str(kJabberwocky),
       "4541669a7eaaee61e708dc7cbcc5eb62"},
      {"0200000000000000000000000000000000000000000000000000000000000000",
       FromHex("ffffffffffffffffffffffffffffffff"), "03000000000000000000000000000000"},
      {"02000000000000000000000000000000ffffffffffffffffffffffffffffffff",
       FromHex("02000000000000000000000000000000"), "03000000000000000000000000000000"},
      {"0100000000000000000000000000000000000000000000000000000000000000",
       FromHex(std::string(32, 'f') + "f0" + std::string(30, 'f') + "11" + std::string(30, '0')),
       "05000000000000000000000000000000"},
      {"0100000000000000000000000000000000000000000000000000000000000000",
       FromHex(std::string(32, 'f') + "fb" + "fefefefefefefefefefefefefefefe" +
               "01010101010101010101010101010101"),
       "00000000000000000000000000000000"},
      {"0200000000000000000000000000000000000000000000000000000000000000",
       FromHex("fdffffffffffffffffffffffffffffff"), "faffffffffffffffffffffffffffffff"},
      {"0100000000000000040000000000000000000000000000000000000000000000", v10,
       "14000000000000005500000000000000"},
      {"0100000000000000040000000000000000000000000000000000000000000000",
       Bytes(v10.begin(), v10.begin() + 48), "13000000000000000000000000000000"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Numbers the vectors 1 to 11 in array order, matching the appendix numbering in failure
    // output.
    SCOPED_TRACE("vector " + std::to_string(++n));
    EXPECT_EQ(Tag(FromHex(c.key), c.msg), c.tag);
    // The sizes 1, 15, 16 and 17 straddle the 16-byte block, forcing buffered partial blocks to be
    // joined across Update calls.
    EXPECT_EQ(TagInPieces(FromHex(c.key), c.msg, {1, 15, 16, 17}), c.tag);
  }
}

// The tag of an empty message is pad (h stays 0); the context is wiped after Finish.
TEST(Poly1305, EmptyMessageGivesPadAndFinishWipes) {
  ByteSource rnd(3);
  const Bytes key = rnd.Take(32);
  Poly1305State st;
  Poly1305Init(&st, key.data());
  // A zero-length Update with a null pointer must leave h untouched, so the tag is pad + 0.
  Poly1305Update(&st, nullptr, 0);
  uint8_t tag[16];
  Poly1305Finish(&st, tag);
  EXPECT_EQ(ToHex(tag, 16), ToHex(key.data() + 16, 16));
  // After Finish, r, h and pad must all read as zero.
  for (uint32_t v : st.r) EXPECT_EQ(v, 0u);
  for (uint32_t v : st.h) EXPECT_EQ(v, 0u);
  for (uint32_t v : st.pad) EXPECT_EQ(v, 0u);
}

// An all-zero key tags every message with zeros: why device-side checks refuse it.
TEST(Poly1305, ZeroKeyTagsEveryMessageWithZeros) {
  ByteSource rnd(4);
  // Lengths cover the empty message, a partial block, one whole block and several blocks.
  for (size_t len : {0u, 1u, 16u, 100u}) {
    EXPECT_EQ(Tag(Bytes(32, 0), rnd.Take(len)), std::string(32, '0'));
  }
}

// Random keys and messages fed in random pieces, against python3-cryptography.
TEST(Poly1305, RandomPiecesMatchPythonCryptography) {
  TempDir dir;
  ByteSource rnd(1305);
  std::ostringstream lines;
  struct Case {
    Bytes key, msg;
  };
  std::vector<Case> cases;
  for (int n = 0; n < 40; ++n) {
    // The first 30 cases are short (under 100 bytes); the last 10 reach into thousands of bytes.
    size_t len = rnd.Below(n < 30 ? 100 : 5000);
    cases.push_back({rnd.Take(32), rnd.Take(len)});
    // Keys with large limbs and messages of all ones stress the carries.
    if (n % 10 == 1) std::memset(cases.back().key.data(), 0xFF, 32);
    // Only affects cases with a nonzero length; an empty message stays empty.
    if (n % 10 == 2) std::fill(cases.back().msg.begin(), cases.back().msg.end(), 0xFF);
    // An empty message is written as "-" so every line still splits into two fields; the script
    // maps "-" back to b''.
    lines << ToHex(cases.back().key) << " " << (len ? ToHex(cases.back().msg) : "-") << "\n";
  }
  const std::string script =
      "import sys\n"
      "from cryptography.hazmat.primitives.poly1305 import Poly1305\n"
      "for l in open(sys.argv[1]):\n"
      "  k,m=l.split(); m=b'' if m=='-' else bytes.fromhex(m)\n"
      "  print(Poly1305.generate_tag(bytes.fromhex(k), m).hex())\n";
  int st = 0;
  const std::string out = RunPythonReference(dir.Path(), script, lines.str(), &st);
  // The reference prints one tag per input line, in order; a failed script would desynchronise the
  // reads below, so the test stops here.
  ASSERT_EQ(st, 0) << out;
  std::istringstream ref(out);
  for (const Case& c : cases) {
    std::string expect;
    ref >> expect;
    std::vector<size_t> pieces;
    // Adding 1 keeps every piece at least 1 byte, as TagInPieces requires.
    for (int i = 0; i < 6; ++i) pieces.push_back(1 + rnd.Below(40));
    EXPECT_EQ(TagInPieces(c.key, c.msg, pieces), expect) << "length " << c.msg.size();
    EXPECT_EQ(TagInPieces(c.key, c.msg, {1, 15, 16, 17}), expect);
  }
}

// A few against the openssl command line as well (its MAC interface).
TEST(Poly1305, MatchesOpensslMac) {
  // Skipped rather than failed when openssl is missing or, at 175, lacks a POLY1305 MAC.
  if (!HaveCommand("openssl")) GTEST_SKIP() << "openssl not installed";
  TempDir dir;
  ByteSource rnd(77);
  for (size_t len : {1u, 16u, 33u, 1000u}) {
    const Bytes key = rnd.Take(32), msg = rnd.Take(len);
    WriteFile(dir.Path() / "m", msg);
    int st = 0;
    std::string out = RunCommand("openssl mac -macopt hexkey:" + ToHex(key) + " -in '" +
                                     (dir.Path() / "m").string() + "' POLY1305 2>/dev/null",
                                 &st);
    if (st != 0) GTEST_SKIP() << "openssl has no POLY1305 mac";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    std::string lower;
    for (char c : out) lower += char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(Tag(key, msg), lower) << "length " << len;
  }
}
