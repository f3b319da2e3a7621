// The code tables of the T.6 coder.
//
// The run-length codes are written below as data, copied from the white and
// black code tables of ITU-T T.4 (terminating codes 0..63, make-up codes
// 64..1728 per colour, extended make-up codes 1792..2560 shared); the mode
// codes from ITU-T T.6. Every lookup table the coder uses is built from these
// lists by the compiler (constexpr), so there is no generated file to keep in
// step. The tests check the lists against libtiff in both directions.
#ifndef RLFILTER_REFHOST_FAX_T6TABLES_H
#define RLFILTER_REFHOST_FAX_T6TABLES_H

#include <stdint.h>

namespace t6 {

struct CodeText {
    uint16_t run;
    const char* bits;  // the code as written in T.4, first bit first
};

// clang-format off: the tables keep the layout of the code lists they copy.
inline constexpr CodeText WHITE_CODES[] = {
    {0, "00110101"},     {1, "000111"},       {2, "0111"},         {3, "1000"},         {4, "1011"},
    {5, "1100"},         {6, "1110"},         {7, "1111"},         {8, "10011"},        {9, "10100"},
    {10, "00111"},       {11, "01000"},       {12, "001000"},      {13, "000011"},      {14, "110100"},
    {15, "110101"},      {16, "101010"},      {17, "101011"},      {18, "0100111"},     {19, "0001100"},
    {20, "0001000"},     {21, "0010111"},     {22, "0000011"},     {23, "0000100"},     {24, "0101000"},
    {25, "0101011"},     {26, "0010011"},     {27, "0100100"},     {28, "0011000"},     {29, "00000010"},
    {30, "00000011"},    {31, "00011010"},    {32, "00011011"},    {33, "00010010"},    {34, "00010011"},
    {35, "00010100"},    {36, "00010101"},    {37, "00010110"},    {38, "00010111"},    {39, "00101000"},
    {40, "00101001"},    {41, "00101010"},    {42, "00101011"},    {43, "00101100"},    {44, "00101101"},
    {45, "00000100"},    {46, "00000101"},    {47, "00001010"},    {48, "00001011"},    {49, "01010010"},
    {50, "01010011"},    {51, "01010100"},    {52, "01010101"},    {53, "00100100"},    {54, "00100101"},
    {55, "01011000"},    {56, "01011001"},    {57, "01011010"},    {58, "01011011"},    {59, "01001010"},
    {60, "01001011"},    {61, "00110010"},    {62, "00110011"},    {63, "00110100"},    {64, "11011"},
    {128, "10010"},      {192, "010111"},     {256, "0110111"},    {320, "00110110"},   {384, "00110111"},
    {448, "01100100"},   {512, "01100101"},   {576, "01101000"},   {640, "01100111"},   {704, "011001100"},
    {768, "011001101"},  {832, "011010010"},  {896, "011010011"},  {960, "011010100"},  {1024, "011010101"},
    {1088, "011010110"}, {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"}, {1344, "011011010"},
    {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"}, {1600, "010011010"}, {1664, "011000"},
    {1728, "010011011"},
};

inline constexpr CodeText BLACK_CODES[] = {
    {0, "0000110111"},
    {1, "010"},
    {2, "11"},
    {3, "10"},
    {4, "011"},
    {5, "0011"},
    {6, "0010"},
    {7, "00011"},
    {8, "000101"},
    {9, "000100"},
    {10, "0000100"},
    {11, "0000101"},
    {12, "0000111"},
    {13, "00000100"},
    {14, "00000111"},
    {15, "000011000"},
    {16, "0000010111"},
    {17, "0000011000"},
    {18, "0000001000"},
    {19, "00001100111"},
    {20, "00001101000"},
    {21, "00001101100"},
    {22, "00000110111"},
    {23, "00000101000"},
    {24, "00000010111"},
    {25, "00000011000"},
    {26, "000011001010"},
    {27, "000011001011"},
    {28, "000011001100"},
    {29, "000011001101"},
    {30, "000001101000"},
    {31, "000001101001"},
    {32, "000001101010"},
    {33, "000001101011"},
    {34, "000011010010"},
    {35, "000011010011"},
    {36, "000011010100"},
    {37, "000011010101"},
    {38, "000011010110"},
    {39, "000011010111"},
    {40, "000001101100"},
    {41, "000001101101"},
    {42, "000011011010"},
    {43, "000011011011"},
    {44, "000001010100"},
    {45, "000001010101"},
    {46, "000001010110"},
    {47, "000001010111"},
    {48, "000001100100"},
    {49, "000001100101"},
    {50, "000001010010"},
    {51, "000001010011"},
    {52, "000000100100"},
    {53, "000000110111"},
    {54, "000000111000"},
    {55, "000000100111"},
    {56, "000000101000"},
    {57, "000001011000"},
    {58, "000001011001"},
    {59, "000000101011"},
    {60, "000000101100"},
    {61, "000001011010"},
    {62, "000001100110"},
    {63, "000001100111"},
    {64, "0000001111"},
    {128, "000011001000"},
    {192, "000011001001"},
    {256, "000001011011"},
    {320, "000000110011"},
    {384, "000000110100"},
    {448, "000000110101"},
    {512, "0000001101100"},
    {576, "0000001101101"},
    {640, "0000001001010"},
    {704, "0000001001011"},
    {768, "0000001001100"},
    {832, "0000001001101"},
    {896, "0000001110010"},
    {960, "0000001110011"},
    {1024, "0000001110100"},
    {1088, "0000001110101"},
    {1152, "0000001110110"},
    {1216, "0000001110111"},
    {1280, "0000001010010"},
    {1344, "0000001010011"},
    {1408, "0000001010100"},
    {1472, "0000001010101"},
    {1536, "0000001011010"},
    {1600, "0000001011011"},
    {1664, "0000001100100"},
    {1728, "0000001100101"},
};

// Make-up codes of either colour.
inline constexpr CodeText EXTENDED_CODES[] = {
    {1792, "00000001000"},  {1856, "00000001100"},  {1920, "00000001101"},  {1984, "000000010010"},
    {2048, "000000010011"}, {2112, "000000010100"}, {2176, "000000010101"}, {2240, "000000010110"},
    {2304, "000000010111"}, {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"},
};

// Mode codes. A vertical mode's value is the offset of a1 from b1, plus 3.
enum ModeKind : uint8_t {
    MODE_V0 = 3,  // MODE_V0 + d: a1 = b1 + d, d in -3..3
    MODE_PASS = 7,
    MODE_HORIZONTAL = 8,
    MODE_EXTENSION = 9,  // 0000001xxx: uncompressed mode and other extensions
    MODE_ZEROS = 10,     // 0000000: an EOL (000000000001) or nothing valid
};

struct ModeText {
    uint8_t kind;
    const char* bits;
};

inline constexpr ModeText MODE_CODES[] = {
    {MODE_V0 + 0, "1"},       {MODE_V0 + 1, "011"},        {MODE_V0 + 2, "000011"},  {MODE_V0 + 3, "0000011"},
    {MODE_V0 - 1, "010"},     {MODE_V0 - 2, "000010"},     {MODE_V0 - 3, "0000010"}, {MODE_PASS, "0001"},
    {MODE_HORIZONTAL, "001"}, {MODE_EXTENSION, "0000001"}, {MODE_ZEROS, "0000000"},
};
// clang-format on

inline constexpr uint32_t EOL_CODE = 0x001;  // 000000000001
inline constexpr uint32_t EOL_BITS = 12;

constexpr uint32_t codeLength(const char* bits)
{
    uint32_t n = 0;
    while (bits[n] != 0) {
        n++;
    }
    return n;
}

constexpr uint32_t codeValue(const char* bits)
{
    uint32_t value = 0;
    for (uint32_t i = 0; bits[i] != 0; i++) {
        value = value * 2 + (bits[i] == '1' ? 1 : 0);
    }
    return value;
}

// Decoding: tables indexed by the next RUN_*_BITS bits of input. An entry is
// run << 4 | code length; 0 means no code starts with those bits.
inline constexpr uint32_t RUN_WHITE_BITS = 12;
inline constexpr uint32_t RUN_BLACK_BITS = 13;
inline constexpr uint32_t MODE_BITS = 7;

template <uint32_t IndexBits>
struct RunTable {
    uint16_t entry[1u << IndexBits];
};

template <uint32_t IndexBits, uint32_t N>
constexpr void addRunCodes(RunTable<IndexBits>& table, const CodeText (&codes)[N])
{
    for (uint32_t c = 0; c < N; c++) {
        uint32_t length = codeLength(codes[c].bits);
        uint32_t first = codeValue(codes[c].bits) << (IndexBits - length);
        for (uint32_t i = 0; i < (1u << (IndexBits - length)); i++) {
            table.entry[first + i] = static_cast<uint16_t>(codes[c].run << 4 | length);
        }
    }
}

template <uint32_t IndexBits, uint32_t N>
constexpr RunTable<IndexBits> makeRunTable(const CodeText (&codes)[N])
{
    RunTable<IndexBits> table{};
    addRunCodes(table, codes);
    addRunCodes(table, EXTENDED_CODES);
    return table;
}

inline constexpr RunTable<RUN_WHITE_BITS> WHITE_DECODE = makeRunTable<RUN_WHITE_BITS>(WHITE_CODES);
inline constexpr RunTable<RUN_BLACK_BITS> BLACK_DECODE = makeRunTable<RUN_BLACK_BITS>(BLACK_CODES);

// Entries are kind << 3 | code length.
struct ModeTable {
    uint8_t entry[1u << MODE_BITS];
};

constexpr ModeTable makeModeTable()
{
    ModeTable table{};
    for (const ModeText& mode : MODE_CODES) {
        uint32_t length = codeLength(mode.bits);
        uint32_t first = codeValue(mode.bits) << (MODE_BITS - length);
        for (uint32_t i = 0; i < (1u << (MODE_BITS - length)); i++) {
            table.entry[first + i] = static_cast<uint8_t>(mode.kind << 3 | length);
        }
    }
    return table;
}

inline constexpr ModeTable MODE_DECODE = makeModeTable();

// Two vertical codes at once, the common case on most pages: indexed by the
// next PAIR_BITS bits, an entry holds the first code's kind (MODE_V0 + d, or
// PAIR_NONE if it is no vertical code) and length, and the same for the code
// after it (PAIR_NONE unless a whole vertical code follows within the bits).
// Entries are kind1 | length1 << 3 | kind2 << 6 | (length1 + length2) << 9.
inline constexpr uint32_t PAIR_BITS = 10;
inline constexpr uint32_t PAIR_NONE = 7;

struct PairTable {
    uint16_t entry[1u << PAIR_BITS];
};

constexpr PairTable makePairTable()
{
    PairTable table{};
    for (uint32_t index = 0; index < (1u << PAIR_BITS); index++) {
        uint32_t first = MODE_DECODE.entry[index >> (PAIR_BITS - MODE_BITS)];
        uint32_t kind1 = first >> 3, length1 = first & 7;
        uint32_t kind2 = PAIR_NONE, length2 = 0;
        if (kind1 >= MODE_PASS) {
            table.entry[index] = PAIR_NONE;
            continue;
        }
        uint32_t rest = (index << length1) & ((1u << PAIR_BITS) - 1);  // zeros shifted in
        uint32_t second = MODE_DECODE.entry[rest >> (PAIR_BITS - MODE_BITS)];
        if ((second >> 3) < MODE_PASS && (second & 7) <= PAIR_BITS - length1) {
            kind2 = second >> 3;
            length2 = second & 7;
        }
        table.entry[index] =
            static_cast<uint16_t>(kind1 | length1 << 3 | kind2 << 6 | (length1 + length2) << 9);
    }
    return table;
}

inline constexpr PairTable PAIR_DECODE = makePairTable();

// Encoding: runs 0..63 at their own index, make-up runs 64..2560 at
// 63 + run / 64. An entry is code << 4 | length.
inline constexpr uint32_t RUN_CODE_COUNT = 64 + 2560 / 64;

struct EncodeTable {
    uint32_t entry[RUN_CODE_COUNT];
};

template <uint32_t N>
constexpr void addEncodeCodes(EncodeTable& table, const CodeText (&codes)[N])
{
    for (const CodeText& code : codes) {
        uint32_t index = code.run < 64 ? code.run : 63 + code.run / 64;
        table.entry[index] = codeValue(code.bits) << 4 | codeLength(code.bits);
    }
}

template <uint32_t N>
constexpr EncodeTable makeEncodeTable(const CodeText (&codes)[N])
{
    EncodeTable table{};
    addEncodeCodes(table, codes);
    addEncodeCodes(table, EXTENDED_CODES);
    return table;
}

inline constexpr EncodeTable WHITE_ENCODE = makeEncodeTable(WHITE_CODES);
inline constexpr EncodeTable BLACK_ENCODE = makeEncodeTable(BLACK_CODES);

}  // namespace t6

#endif
