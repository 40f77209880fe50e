// A new host identity for pairing a phone that usbmuxd holds no record for: the keys and
// certificates of a pair record and a HostID, made once per arrival and kept for every pairing
// attempt of that plug (libimobiledevice 1.3.0's lockdownd_pair makes a new one at every call when
// it is given no record, so each retry would cost new keys and show the phone another computer).
#pragma once

#include <plist/plist.h>

#include <string>

namespace amd {

// PEM texts of the identity. The private keys are PKCS#8 ("BEGIN PRIVATE KEY"), as libimobiledevice
// writes them into the records it saves, so its TLS sessions load them as they load its own.
struct NewHostIdentity {
    std::string rootCertificate;
    std::string rootPrivateKey;
    std::string hostCertificate;
    std::string hostPrivateKey;
    std::string deviceCertificate; // the phone's public key, signed by the root
    std::string hostId;            // upper-case 8-4-4-4-12 hexadecimal
    std::string wifiAddress;       // the phone's WiFiAddress, kept in the record when known
};

// True when devicePublicKeyPem (what the phone sent as DevicePublicKey) holds an RSA public key in a
// PKCS#1 "BEGIN RSA PUBLIC KEY" PEM block, the only form the phone's certificate can be made from.
// Any thread.
bool devicePublicKeyReadable(const std::string &devicePublicKeyPem);

// Makes a new identity for the phone whose public key devicePublicKeyPem is (the DevicePublicKey
// value: a PKCS#1 "BEGIN RSA PUBLIC KEY" PEM block): two new 2048-bit RSA keys (root and host), a
// self-signed root certificate (CA), a host and a device certificate signed by the root, valid for
// ten years from now. False when the phone's key is unusable or OpenSSL fails. Any thread.
bool makeHostIdentity(const std::string &devicePublicKeyPem, NewHostIdentity &identity);

// The pair record to store for identity (a dictionary; the caller frees it): the five PEM members
// as data, HostID and SystemBUID as strings, and EscrowBag (data, when escrowBag is data) and
// WiFiMACAddress when known, as libimobiledevice saves the records it makes.
plist_t pairRecordOf(const NewHostIdentity &identity, const std::string &systemBuid, plist_t escrowBag);

} // namespace amd
