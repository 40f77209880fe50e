// Making a host identity for pairing (host_identity.h) with OpenSSL, which libimobiledevice itself
// links on this system.
#include "host_identity.h"

#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace amd {
namespace {

struct Free {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
    void operator()(X509 *p) const { X509_free(p); }
    void operator()(BIO *p) const { BIO_free(p); }
    void operator()(OSSL_DECODER_CTX *p) const { OSSL_DECODER_CTX_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Certificate = std::unique_ptr<X509, Free>;
using Bio = std::unique_ptr<BIO, Free>;

constexpr long kTenYears = 10L * 365 * 24 * 60 * 60;

// The phone's public key from its PKCS#1 PEM block; nullptr when it is not one.
Key devicePublicKey(const std::string &pem)
{
    EVP_PKEY *key = nullptr;
    std::unique_ptr<OSSL_DECODER_CTX, Free> decoder(
        OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", "type-specific", "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr));
    if (!decoder)
        return nullptr;
    const auto *data = reinterpret_cast<const unsigned char *>(pem.data());
    size_t length = pem.size();
    if (OSSL_DECODER_from_data(decoder.get(), &data, &length) != 1) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return Key(key);
}

bool addExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A version 3 certificate of subjectKey, serial 0, empty subject and issuer names (as the phone's
// pairing records have them), valid for ten years from now, with the given extensions (nid and
// configuration text), signed with signerKey. issuer is nullptr for the self-signed root.
Certificate makeCertificate(EVP_PKEY *subjectKey, EVP_PKEY *signerKey, X509 *issuer,
                            std::initializer_list<std::pair<int, const char *>> extensions)
{
    Certificate certificate(X509_new());
    if (!certificate || X509_set_version(certificate.get(), 2) != 1 ||
        ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 0) != 1 ||
        !X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) ||
        !X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kTenYears) ||
        X509_set_pubkey(certificate.get(), subjectKey) != 1)
        return nullptr;
    for (const auto &[nid, value] : extensions)
        if (!addExtension(certificate.get(), issuer ? issuer : certificate.get(), nid, value))
            return nullptr;
    if (X509_sign(certificate.get(), signerKey, EVP_sha256()) <= 0)
        return nullptr;
    return certificate;
}

std::string pemOf(X509 *certificate)
{
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1)
        return {};
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

// PKCS#8 "BEGIN PRIVATE KEY", unencrypted.
std::string pemOfPrivateKey(EVP_PKEY *key)
{
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

std::string newHostId()
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return {};
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // a random (version 4) UUID
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9],
                  bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

void setData(plist_t dict, const char *key, const std::string &text)
{
    plist_dict_set_item(dict, key, plist_new_data(text.data(), text.size()));
}

} // namespace

bool devicePublicKeyReadable(const std::string &devicePublicKeyPem)
{
    return devicePublicKey(devicePublicKeyPem) != nullptr;
}

bool makeHostIdentity(const std::string &devicePublicKeyPem, NewHostIdentity &identity)
{
    Key device = devicePublicKey(devicePublicKeyPem);
    if (!device)
        return false;
    Key root(EVP_RSA_gen(2048));
    Key host(EVP_RSA_gen(2048));
    if (!root || !host)
        return false;
    Certificate rootCertificate = makeCertificate(root.get(), root.get(), nullptr, {{NID_basic_constraints, "critical,CA:TRUE"}});
    if (!rootCertificate)
        return false;
    Certificate hostCertificate =
        makeCertificate(host.get(), root.get(), rootCertificate.get(),
                        {{NID_basic_constraints, "critical,CA:FALSE"}, {NID_key_usage, "critical,digitalSignature,keyEncipherment"}});
    Certificate deviceCertificate =
        makeCertificate(device.get(), root.get(), rootCertificate.get(),
                        {{NID_basic_constraints, "critical,CA:FALSE"},
                         {NID_subject_key_identifier, "hash"},
                         {NID_key_usage, "critical,digitalSignature,keyEncipherment"}});
    if (!hostCertificate || !deviceCertificate)
        return false;
    NewHostIdentity made{pemOf(rootCertificate.get()), pemOfPrivateKey(root.get()), pemOf(hostCertificate.get()),
                         pemOfPrivateKey(host.get()), pemOf(deviceCertificate.get()), newHostId(), {}};
    for (const std::string *part : {&made.rootCertificate, &made.rootPrivateKey, &made.hostCertificate,
                                    &made.hostPrivateKey, &made.deviceCertificate, &made.hostId})
        if (part->empty())
            return false;
    identity = std::move(made);
    return true;
}

plist_t pairRecordOf(const NewHostIdentity &identity, const std::string &systemBuid, plist_t escrowBag)
{
    plist_t record = plist_new_dict();
    setData(record, "DeviceCertificate", identity.deviceCertificate);
    setData(record, "HostCertificate", identity.hostCertificate);
    setData(record, "HostPrivateKey", identity.hostPrivateKey);
    setData(record, "RootCertificate", identity.rootCertificate);
    setData(record, "RootPrivateKey", identity.rootPrivateKey);
    plist_dict_set_item(record, "HostID", plist_new_string(identity.hostId.c_str()));
    plist_dict_set_item(record, "SystemBUID", plist_new_string(systemBuid.c_str()));
    if (escrowBag && plist_get_node_type(escrowBag) == PLIST_DATA)
        plist_dict_set_item(record, "EscrowBag", plist_copy(escrowBag));
    if (!identity.wifiAddress.empty())
        plist_dict_set_item(record, "WiFiMACAddress", plist_new_string(identity.wifiAddress.c_str()));
    return record;
}

} // namespace amd
