// The STM32 USART bootloader client (the published AN3155 command set) as
// operations of the serial engine. Every command discards stale input first,
// so a reply that came after an earlier time-out can never pass for the ACK
// of a later command.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ansi.h"
#include "serial/rscom.h"

namespace zel {

const StmChipRow StmChipList[] = {
    {0x412, 0xFFFFFFFF, "STM32F10xxx_Low-density", 0x1FFFF7E8, 0x1FFFF7E0, 0x1FFFF800},
    {0x410, 0xFFFFFFFF, "STM32F10xxx_Medium-density", 0x1FFFF7E8, 0x1FFFF7E0, 0x1FFFF800},
    {0x414, 0xFFFFFFFF, "STM32F10xxx_High-density", 0x1FFFF7E8, 0x1FFFF7E0, 0x1FFFF800},
    {0x418, 0xFFFFFFFF, "STM32F10xxx_Connectivity-line", 0x1FFFF7E8, 0x1FFFF7E0, 0x1FFFF800},
    {0x420, 0xFFFFFFFF, "STM32F10xxx_Medium-density-value line", 0x1FFFF7E8, 0x1FFFF7E0, 0x1FFFF800},
    {0x430, 0xFFFFFFFF, "STM32F10xxx_XL-density", 0x1FFFF7E8, 0x1FFFF7E0, 0x1FFFF800},
    {0x413, 0xFFFFFFFF, "STM32F40xx_41xx", 0x1FFF7A10, 0x1FFF7A22, 0x1FFFC000},
    {0x419, 0xFFFFFFFF, "STM32F4xxx_43xx", 0x1FFF7A10, 0x1FFF7A22, 0x1FFFC000},
    {0xFFFFFFFF, 0xFFFFFFFF, "EndOfChipList", 0, 0, 0},
};

namespace {

enum TextId {
    kTxtConnect,
    kTxtReceived,
    kTxtStopped,
    kTxtForeign,
    kTxtTimeout,
    kTxtConnected1,  // before the port
    kTxtConnected2,  // between port and baud rate
    kTxtConnected3,  // between baud rate and milliseconds
    kTxtConnected4,  // after the milliseconds
    kTxtGet,
    kTxtGetVersion,
    kTxtGetId,
    kTxtCount
};

// {Chinese (UTF-8 here, GBK in the output lines), English}
const char* const kTexts[kTxtCount][2] = {
    {"开始连接...", "Connectting..."},
    {", 接收到:", ", Received:"},
    {"停止连接ISP", "Connecting ISP Stoped..."},
    {"收到错误应答", "Error Echo Received!!!"},
    {"芯片超时无应答，无法连接", "Timeout,Connect Failed"},
    {"在串口", "Connect Ok @"},
    {"连接成功@", "@"},
    {"bps，耗时", "bps,@"},
    {"毫秒", "ms"},
    {"芯片内BootLoader版本号：", "BootLoader Version:"},
    {"BootLoader版本号：", "BootLoader Ver:"},
    {"芯片PID：", "PID:"},
};

// The Chinese texts as the GBK bytes that the output lines carry.
const std::string& ChineseText(int which) {
    static const auto table = [] {
        std::vector<std::string> t;
        for (int i = 0; i < kTxtCount; ++i) t.push_back(Utf8ToAnsi(kTexts[i][0]));
        return t;
    }();
    return table[which];
}

std::string Hex2(uint8_t b) {
    static const char* d = "0123456789ABCDEF";
    return std::string{d[b >> 4], d[b & 15]};
}

std::string Hex8(uint32_t v) {
    std::string s;
    for (int i = 7; i >= 0; --i) s += "0123456789ABCDEF"[(v >> (4 * i)) & 15];
    return s;
}

std::string VersionText(uint8_t v) {
    static const char* d = "0123456789ABCDEF";
    return std::string{d[v >> 4], '.', d[v & 15]};
}

void PutAddress(uint8_t* p, uint32_t a) {
    p[0] = static_cast<uint8_t>(a >> 24);
    p[1] = static_cast<uint8_t>(a >> 16);
    p[2] = static_cast<uint8_t>(a >> 8);
    p[3] = static_cast<uint8_t>(a);
    p[4] = p[0] ^ p[1] ^ p[2] ^ p[3];
}

}  // namespace

const char* rscom::Text(int which) const {
    if (LanguageIndex.load() == 0) return ChineseText(which).c_str();
    return kTexts[which][1];
}

void rscom::AddStatusLine() { AppendOutputLine(GetStatusText() + "\r\n"); }

std::string rscom::GetChipName() const {
    std::lock_guard<std::mutex> lk(chipMu_);
    return chipName_;
}

// Waits for one reply byte in attempts of 100 ms, at most 10 x W attempts
// (W = BootEraseTimeoutSec when in 10..200, else 60); a stop request ends it
// as if nothing came. 1 with the byte in *out, 0 none.
int rscom::LongWait(uint8_t* out) {
    uint32_t w = BootEraseTimeoutSec.load();
    if (w < 10 || w > 200) w = 60;
    for (uint32_t i = 0; i < 10 * w; ++i) {
        if (BootStopRequest.load()) return 0;
        if (ReadExactStop(out, 100, 1, true)) return 1;
    }
    return 0;
}

int rscom::BootConnect(uint32_t timeoutMs) {
    BootStopRequest.store(0);
    uint64_t lastReply = NowMs();
    ConnectStartTick.store(static_cast<uint32_t>(lastReply));
    const uint64_t start = lastReply;
    Sleep(10);
    PurgePort();
    SetStatusText(Text(kTxtConnect));
    AddStatusLine();
    std::string received;
    uint32_t attempt = 0, replies = 0, silent = 0, foreign = 0;
    for (;;) {
        if (BootStopRequest.load()) {
            SetStatusText(Text(kTxtStopped));
            AddStatusLine();
            return -1;
        }
        if (AppInputEvent.load() == kAppInputEscape) return -1;
        PurgePort();
        DeleteLastOutputLine();
        SetStatusText(std::string(Text(kTxtConnect)) + std::to_string(attempt) + Text(kTxtReceived) + received);
        AddStatusLine();
        Sleep(40);
        WriteByte(kBootSync);
        uint8_t b = 0;
        if (ReadByteStop(&b, 200, true)) {
            received += Hex2(b) + " ";
            if (b == kBootAck || b == kBootNack) {
                lastReply = NowMs();
                ++replies;
                silent = 0;
                if (replies >= 3) break;
            } else if (++foreign > 3) {
                SetStatusText(std::string(Text(kTxtForeign)) + Hex2(b));
                AddStatusLine();
                foreign = 0;
                replies = 0;
            }
        } else if (++silent > 3) {
            replies = 0;
        }
        if (NowMs() - lastReply > timeoutMs) {
            SetStatusText(Text(kTxtTimeout));
            AddStatusLine();
            return -1;
        }
        ++attempt;
    }
    const std::string ms = std::to_string(static_cast<uint32_t>(NowMs() - start));
    SetStatusText(std::string(Text(kTxtConnected1)) + GetPortName() + Text(kTxtConnected2) +
                  std::to_string(BaudRate.load()) + Text(kTxtConnected3) + ms + Text(kTxtConnected4));
    if (AppRunState.load() <= 0) AddStatusLine();
    return 0;
}

int rscom::BootWaitDisconnect(uint32_t timeoutMs) {
    BootStopRequest.store(0);
    ConnectStartTick.store(static_cast<uint32_t>(NowMs()));
    PurgePort();
    AppInputEvent.store(kAppInputNone);
    uint64_t lastReply = NowMs();
    for (;;) {
        if (BootStopRequest.load()) return -1;
        int32_t ev = AppInputEvent.load();
        if (ev == kAppInputEscape) return -1;
        if (ev >= 0 && ev <= 31) return 1;
        WriteByte(kBootSync);
        uint8_t b = 0;
        if (ReadByteStop(&b, 100, true) && (b == kBootAck || b == kBootNack)) lastReply = NowMs();
        if (NowMs() - lastReply > timeoutMs) return 0;
    }
}

int rscom::BootGet(uint8_t* out) {
    Sleep(20);
    PurgePort();
    const uint8_t cmd[2] = {0x00, 0xFF};
    WriteBlock(cmd, 2);
    if (!ReadExactStop(RxBuffer, 800, 2, true)) return -1;
    if (RxBuffer[0] != kBootAck) return -2;
    uint32_t n = RxBuffer[1];
    if (n > 20) return -3;
    if (!ReadExactStop(RxBuffer + 2, 400, n + 2, true)) return -4;
    if (RxBuffer[2 + n + 1] != kBootAck) return -5;
    bootVersion_ = RxBuffer[2];
    std::memset(bootCommands_, 0xFF, sizeof bootCommands_);
    n = std::min<uint32_t>(n, 16);
    std::memcpy(bootCommands_, RxBuffer + 3, n);
    bootCommandCount_ = n;
    SetStatusText(std::string(Text(kTxtGet)) + VersionText(bootVersion_));
    if (AppRunState.load() <= 0) AddStatusLine();
    out[0] = static_cast<uint8_t>(n);
    out[1] = bootVersion_;
    std::memcpy(out + 2, RxBuffer + 3, n);
    return static_cast<int>(n + 2);
}

int rscom::BootGetVersion(uint8_t* out) {
    PurgePort();
    const uint8_t cmd[2] = {0x01, 0xFE};
    WriteBlock(cmd, 2);
    if (!ReadExactStop(RxBuffer, 400, 5, true)) return -6;
    if (RxBuffer[0] != kBootAck || RxBuffer[4] != kBootAck) return -7;
    bootVersion_ = RxBuffer[1];
    SetStatusText(std::string(Text(kTxtGetVersion)) + VersionText(bootVersion_));
    std::memcpy(out, RxBuffer + 1, 3);
    return 3;
}

int rscom::BootGetId(uint8_t* out) {
    PurgePort();
    const uint8_t cmd[2] = {0x02, 0xFD};
    WriteBlock(cmd, 2);
    if (!ReadExactStop(RxBuffer, 400, 2, true)) return -8;
    if (RxBuffer[0] != kBootAck) return -9;
    uint32_t n = RxBuffer[1];
    if (n > 4) return -10;
    if (!ReadExactStop(RxBuffer + 2, 500, n + 2, true)) return -11;
    if (RxBuffer[2 + n + 1] != kBootAck) return -12;
    const uint8_t* id = RxBuffer + 2;
    if (n == 1)
        ChipPid.store(static_cast<uint32_t>(id[0]) << 8 | id[1]);
    else if (n == 3)
        ChipPid.store(static_cast<uint32_t>(id[0]) << 24 | static_cast<uint32_t>(id[1]) << 16 |
                      static_cast<uint32_t>(id[2]) << 8 | id[3]);
    const uint32_t pid = ChipPid.load();
    std::string name;
    for (const StmChipRow* r = StmChipList; r->pid != 0xFFFFFFFF; ++r)
        if (r->pid == pid) {
            name = r->name;
            break;
        }
    {
        std::lock_guard<std::mutex> lk(chipMu_);
        chipName_ = name;
    }
    SetStatusText(std::string(Text(kTxtGetId)) + Hex8(pid) + "  " + name);
    if (AppRunState.load() <= 0) AddStatusLine();
    out[0] = static_cast<uint8_t>(n);
    std::memcpy(out + 1, id, n + 1);
    return static_cast<int>(n + 2);
}

int rscom::BootReadMemory(uint32_t address, uint8_t* out, uint32_t count) {
    PurgePort();
    if (count < 1) return -1;
    if (count > 256) return -2;
    const uint8_t cmd[2] = {0x11, 0xEE};
    WriteBlock(cmd, 2);
    if (!ReadExactStop(RxBuffer, 400, 1, true)) return -3;
    if (RxBuffer[0] == kBootNack) return -9999;
    if (RxBuffer[0] != kBootAck) return -4;
    uint8_t addr[5];
    PutAddress(addr, address);
    WriteBlock(addr, 5);
    if (!ReadExactStop(RxBuffer, 500, 1, true)) return -5;
    if (RxBuffer[0] == kBootNack) return -9999;
    if (RxBuffer[0] != kBootAck) return -6;
    const uint8_t len[2] = {static_cast<uint8_t>(count - 1), static_cast<uint8_t>((count - 1) ^ 0xFF)};
    WriteBlock(len, 2);
    if (!ReadExactStop(RxBuffer, 500, 1, true)) return -7;
    if (RxBuffer[0] == kBootNack) return -9999;
    if (RxBuffer[0] != kBootAck) return -8;
    if (!ReadExactStop(RxBuffer, 500, count, true)) return -9;
    std::memcpy(out, RxBuffer, count);
    return static_cast<int>(count);
}

int rscom::BootWriteMemory(uint32_t address, const uint8_t* data, uint32_t count) {
    PurgePort();
    if (count < 1) return -1;
    if (count > 256) return -2;
    const uint8_t cmd[2] = {0x31, 0xCE};
    WriteBlock(cmd, 2);
    if (!ReadExactStop(RxBuffer, 400, 1, true)) return -3;
    if (RxBuffer[0] != kBootAck) return -4;
    uint8_t addr[5];
    PutAddress(addr, address);
    WriteBlock(addr, 5);
    if (!ReadExactStop(RxBuffer, 1000, 1, true)) return -5;
    if (RxBuffer[0] != kBootAck) return -6;
    uint8_t frame[258];
    frame[0] = static_cast<uint8_t>(count - 1);
    uint8_t x = frame[0];
    for (uint32_t i = 0; i < count; ++i) {
        frame[1 + i] = data[i];
        x ^= data[i];
    }
    frame[1 + count] = x;
    WriteBlock(frame, count + 2);
    if (!ReadExactStop(RxBuffer, 2000, 1, true)) return -7;
    if (RxBuffer[0] != kBootAck) return -8;
    return static_cast<int>(count);
}

int rscom::BootGo(uint32_t address) {
    PurgePort();
    const uint8_t cmd[2] = {0x21, 0xDE};
    WriteBlock(cmd, 2);
    if (!ReadExactStop(RxBuffer, 400, 1, true)) return -1;
    if (RxBuffer[0] != kBootAck) return -2;
    uint8_t addr[5];
    PutAddress(addr, address);
    WriteBlock(addr, 5);
    if (!ReadExactStop(RxBuffer, 500, 1, true)) return -1;
    if (RxBuffer[0] != kBootAck) return -2;
    return 0;
}

int rscom::BootErase(uint32_t n, const uint8_t* pages) {
    PurgePort();
    const uint8_t cmd[2] = {0x43, 0xBC};
    WriteBlock(cmd, 2);
    uint8_t r = 0;
    if (!LongWait(&r)) return -1;
    if (r == kBootNack) return -2;
    if (r != kBootAck) return -3;
    const uint8_t n8 = static_cast<uint8_t>(n);
    if (n8 == 0xFF) {
        const uint8_t global[2] = {0xFF, 0x00};
        WriteBlock(global, 2);
    } else {
        uint8_t frame[258];
        frame[0] = n8;
        uint8_t x = n8;
        for (uint32_t i = 0; i <= n8; ++i) {
            frame[1 + i] = pages[i];
            x ^= pages[i];
        }
        frame[2 + n8] = x;
        WriteBlock(frame, n8 + 3u);
    }
    if (!LongWait(&r)) return -1;
    if (r != kBootAck) return -2;
    return 0;
}

int rscom::BootExtendedErase(uint32_t n, const uint8_t* pages) {
    PurgePort();
    const uint8_t cmd[2] = {0x44, 0xBB};
    WriteBlock(cmd, 2);
    if (!ReadExactStop(RxBuffer, 4000, 1, true)) return -1;
    if (RxBuffer[0] == kBootNack) return -2;
    if (RxBuffer[0] != kBootAck) return -3;
    const uint16_t n16 = static_cast<uint16_t>(n);
    if ((n16 & 0xFFF0) == 0xFFF0) {
        const uint8_t lo = static_cast<uint8_t>(n16);
        const uint8_t special[3] = {0xFF, lo, static_cast<uint8_t>(0xFF ^ lo)};
        WriteBlock(special, 3);
    } else {
        // The page numbers go out as the caller laid them out (each most
        // significant byte first, as the protocol wants).
        const uint32_t pageBytes = 2u * n16 + 2u;
        std::vector<uint8_t> frame(pageBytes + 3);
        frame[0] = static_cast<uint8_t>(n16 >> 8);
        frame[1] = static_cast<uint8_t>(n16);
        std::memcpy(frame.data() + 2, pages, pageBytes);
        uint8_t x = 0;
        for (uint32_t i = 0; i < pageBytes + 2; ++i) x ^= frame[i];
        frame[pageBytes + 2] = x;
        WriteBlock(frame.data(), static_cast<uint32_t>(frame.size()));
    }
    uint8_t r = 0;
    if (!LongWait(&r)) return -1;
    if (r != kBootAck) return -2;
    return 0;
}

int rscom::BootWriteProtect(uint32_t n, const uint8_t* sectors) {
    PurgePort();
    const uint8_t cmd[2] = {0x63, 0x9C};
    WriteBlock(cmd, 2);
    if (!ReadExactStop(RxBuffer, 1000, 1, true)) return -1;
    if (RxBuffer[0] == kBootNack) return -2;
    if (RxBuffer[0] != kBootAck) return -3;
    const uint8_t n8 = static_cast<uint8_t>(n);
    uint8_t frame[258];
    frame[0] = n8;
    uint8_t x = n8;
    for (uint32_t i = 0; i <= n8; ++i) {
        frame[1 + i] = sectors[i];
        x ^= sectors[i];
    }
    frame[2 + n8] = x;
    WriteBlock(frame, n8 + 3u);
    if (!ReadExactStop(RxBuffer, 1000, 1, true)) return -1;
    if (RxBuffer[0] != kBootAck) return -2;
    return 0;
}

int rscom::BootWriteUnprotect() {
    PurgePort();
    const uint8_t cmd[2] = {0x73, 0x8C};
    WriteBlock(cmd, 2);
    if (!ReadExactStop(RxBuffer, 1000, 1, true)) return -1;
    if (RxBuffer[0] == kBootNack) return -2;
    if (RxBuffer[0] != kBootAck) return -3;
    if (!ReadExactStop(RxBuffer, 1000, 1, true)) return -1;
    if (RxBuffer[0] != kBootAck) return -2;
    return 0;
}

int rscom::BootReadoutProtect() {
    PurgePort();
    const uint8_t cmd[2] = {0x82, 0x7D};
    WriteBlock(cmd, 2);
    if (!ReadExactStop(RxBuffer, 1000, 1, true)) return -1;
    if (RxBuffer[0] == kBootNack) return -2;  // refused: a failure, not success
    if (RxBuffer[0] != kBootAck) return -3;
    if (!ReadExactStop(RxBuffer, 10000, 1, true)) return -1;
    if (RxBuffer[0] == kBootAck) return 0;
    if (RxBuffer[0] == kBootNack) return -2;
    return -3;
}

int rscom::BootReadoutUnprotect() {
    PurgePort();
    const uint8_t cmd[2] = {0x92, 0x6D};
    WriteBlock(cmd, 2);
    if (!ReadExactStop(RxBuffer, 1000, 1, true)) return -1;
    if (RxBuffer[0] == kBootNack) return -2;  // refused: a failure, not success
    if (RxBuffer[0] != kBootAck) return -3;
    uint8_t r = 0;
    if (!LongWait(&r)) return -1;
    if (r == kBootNack) return -2;
    if (r != kBootAck) return -3;
    return 0;
}

}  // namespace zel
