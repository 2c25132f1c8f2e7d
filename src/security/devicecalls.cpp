#include "security/devicecalls.h"

#include <algorithm>

#include "device/devicemodel.h"
#include "device/keycommand.h"
#include "security/keyrecords.h"

namespace zel::model {
namespace {
struct Identity {
  uint8_t id[16];
  Identity() { TheDeviceModel().GetDeviceId16(id); }
};
}  // namespace

int DeriveKey32(const uint8_t nonce[16], uint8_t key[32]) { return TheDeviceModel().DeriveKey32(nonce, key); }

int EncryptBlock64(uint8_t block[64], const uint8_t key[32]) {
  return TheDeviceModel().EncryptBlock64(block, key);
}

int DecryptBlock64(uint8_t block[64], const uint8_t key[32]) {
  return TheDeviceModel().DecryptBlock64(block, key);
}

int SealCommandHead(uint8_t* sector, const uint8_t key[32]) {
  return zel::SealCommandHead(sector, key, Identity().id, TheDeviceModel().Profile());
}

int SealCommandBody(uint8_t* sector, const uint8_t key[32]) {
  return zel::SealCommandBody(sector, key, Identity().id, TheDeviceModel().Profile());
}

bool SetDeviceSerial(const std::string& serial) {
  DeviceModel& m = TheDeviceModel();
  uint8_t bytes[15];
  if (!SerialTextToBytes(serial, bytes)) return false;
  std::copy(bytes, bytes + 15, m.DeviceId.begin());
  m.DeviceId[15] = 0x98;
  m.SetKeyPoolDeviceId();
  return true;
}

}  // namespace zel::model
