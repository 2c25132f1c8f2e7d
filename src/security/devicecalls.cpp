/*
 * Forwards the key workflows' calls to a device model's keyed routines. The sealing calls pass the
 * model's current 16-byte identity and its profile to the shared sealers. SetDeviceSerial rewrites
 * that identity from a serial text and pushes it into the key pool. The forms without a model use
 * TheDeviceModel().
 */
#include "security/devicecalls.h"

#include <algorithm>

#include "device/devicemodel.h"
#include "device/keycommand.h"
#include "security/keyrecords.h"

namespace zel::model {
namespace {
// The identity is read fresh on each seal, so the tag follows whatever DeviceId holds at that
// moment.
struct Identity {
  uint8_t id[16];
  explicit Identity(DeviceModel& m) { m.GetDeviceId16(id); }
};
}  // namespace

int DeriveKey32(DeviceModel& m, const uint8_t nonce[16], uint8_t key[32]) {
  return m.DeriveKey32(nonce, key);
}

int EncryptBlock64(DeviceModel& m, uint8_t block[64], const uint8_t key[32]) {
  return m.EncryptBlock64(block, key);
}

int DecryptBlock64(DeviceModel& m, uint8_t block[64], const uint8_t key[32]) {
  return m.DecryptBlock64(block, key);
}

int SealCommandHead(DeviceModel& m, uint8_t* sector, const uint8_t key[32]) {
  return zel::SealCommandHead(sector, key, Identity(m).id, m.Profile());
}

int SealCommandBody(DeviceModel& m, uint8_t* sector, const uint8_t key[32]) {
  return zel::SealCommandBody(sector, key, Identity(m).id, m.Profile());
}

bool SetDeviceSerial(DeviceModel& m, const std::string& serial) {
  uint8_t bytes[15];
  if (!SerialTextToBytes(serial, bytes)) return false;
  std::copy(bytes, bytes + 15, m.DeviceId.begin());
  // The 16th identity byte is always 0x98, the same value FindCommandDisk uses.
  m.DeviceId[15] = 0x98;
  // The key pool receives the new identity only after all 16 bytes are in place.
  m.SetKeyPoolDeviceId();
  return true;
}

int DeriveKey32(const uint8_t nonce[16], uint8_t key[32]) {
  return DeriveKey32(TheDeviceModel(), nonce, key);
}
bool SetDeviceSerial(const std::string& serial) { return SetDeviceSerial(TheDeviceModel(), serial); }

}  // namespace zel::model
