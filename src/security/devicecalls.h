// The device model's keyed routines as the key workflows call them: with a device model (the
// workflow's SecurityContext::Device(); the forms without one use the program's), its identity
// (DeviceId) and its profile. The workflows set DeviceId to the target
// programmer's serial before they call any of these.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace zel {
class DeviceModel;
}

namespace zel::model {

// key := the key derived from the device identity, the nonce and key. Returns 0.
int DeriveKey32(DeviceModel& m, const uint8_t nonce[16], uint8_t key[32]);
// 64 bytes enciphered (deciphered) in place under key. Return 0.
int EncryptBlock64(DeviceModel& m, uint8_t block[64], const uint8_t key[32]);
int DecryptBlock64(DeviceModel& m, uint8_t block[64], const uint8_t key[32]);
// Head tag of sector bytes 0..31 into bytes 32..55; body tag into bytes 156..187. Return 0.
int SealCommandHead(DeviceModel& m, uint8_t* sector, const uint8_t key[32]);
int SealCommandBody(DeviceModel& m, uint8_t* sector, const uint8_t key[32]);
// DeviceId := the 15 bytes of a valid serial followed by 0x98, copied into the key pool.
// False (nothing changed) for a serial that is not valid.
bool SetDeviceSerial(DeviceModel& m, const std::string& serial);

// DeriveKey32 and SetDeviceSerial with the program's device model.
int DeriveKey32(const uint8_t nonce[16], uint8_t key[32]);
bool SetDeviceSerial(const std::string& serial);

}  // namespace zel::model
