/*
 * Creates a throwaway certificate authority and its server certificates with OpenSSL. The
 * constructor makes a P-256 key and a self-signed CA certificate, keeps both in memory behind the
 * opaque Keys struct, and writes only the certificate to a PEM file. issue() makes a fresh key for
 * each call, builds a certificate named after the stem with the CA as issuer, adds subjectAltName
 * entries, signs it with the CA key and writes the certificate and its unencrypted key beside the
 * CA file. Every OpenSSL step passes through check(), so a failure surfaces as std::runtime_error,
 * and owned OpenSSL objects are freed by the Free deleter.
 */
#include "test_certificates.hpp"

#include "temp_dir.hpp"

#include <memory>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace quendelin::testing {
namespace {

namespace fs = std::filesystem;

// A single deleter for every OpenSSL type held in a unique_ptr; overload resolution picks the
// matching free function from the pointer type.
struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Certificate = std::unique_ptr<X509, Free>;

// Turns a failed OpenSSL call into std::runtime_error with `what` after a common prefix, so
// callers can chain several calls with && inside one check.
void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("test certificates: ") + what);
}

// EVP_EC_gen returns null on failure, and that becomes an exception here rather than a null key
// handed to the caller.
Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "no key");
    return key;
}

// The context names both issuer and subject, so that values derived from keys ("hash",
// "keyid:always") can be computed; without a configuration database only literal values work. The
// extension is appended at the end (-1), and the local copy is freed afterwards because
// X509_add_ext stores its own.
void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    const std::unique_ptr<X509_EXTENSION, Free> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    check(extension != nullptr && X509_add_ext(certificate, extension.get(), -1) == 1,
          "an extension");
}

// A certificate for `key` named `commonName`, in the name of `issuer` (itself, when null); the
// caller adds what else it names and signs it.
Certificate newCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer,
                           std::chrono::seconds from, std::chrono::seconds until) {
    Certificate certificate(X509_new());
    check(certificate != nullptr, "no certificate");
    X509* made = certificate.get();
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "no serial number");
    // Clearing the top bit keeps the 16 random bytes a positive integer, since a DER INTEGER with
    // its high bit set would read as negative.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    check(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(made)) != nullptr,
          "no serial number");
    BN_free(number);
    // Version value 2 means X.509 v3, which extensions need; `from` and `until` are offsets in
    // seconds from now, so -3600 puts notBefore one hour in the past.
    check(X509_set_version(made, 2) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(made), static_cast<long>(from.count())) &&
              X509_gmtime_adj(X509_getm_notAfter(made), static_cast<long>(until.count())) &&
              X509_set_pubkey(made, key) == 1,
          "the certificate's fields");
    X509_NAME* name = X509_get_subject_name(made);
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                     -1, 0) == 1,
          "the name");
    // With no issuer, the certificate names itself as issuer and becomes self-signed; `signer`
    // below follows the same choice, so key identifiers refer to the right certificate.
    check(X509_set_issuer_name(made, issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1,
          "the issuer's name");
    X509* signer = issuer != nullptr ? issuer : made;
    addExtension(made, signer, NID_subject_key_identifier, "hash");
    // A root gets CA:TRUE and certificate-signing usage; an issued certificate gets CA:FALSE,
    // digital-signature use, serverAuth and an authority key identifier taken from the issuer.
    if (issuer == nullptr) {
        addExtension(made, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(made, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(made, signer, NID_authority_key_identifier, "keyid:always");
        addExtension(made, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(made, signer, NID_key_usage, "critical,digitalSignature");
        addExtension(made, signer, NID_ext_key_usage, "serverAuth");
    }
    return certificate;
}

void sign(X509* certificate, EVP_PKEY* key) {
    check(X509_sign(certificate, key, EVP_sha256()) > 0, "signing");
}

void writeCertificate(const fs::path& file, X509* certificate) {
    const std::unique_ptr<BIO, Free> out(BIO_new_file(file.c_str(), "w"));
    check(out != nullptr && PEM_write_bio_X509(out.get(), certificate) == 1,
          "writing a certificate");
}

void writeKey(const fs::path& file, EVP_PKEY* key) {
    const std::unique_ptr<BIO, Free> out(BIO_new_file(file.c_str(), "w"));
    check(out != nullptr &&
              PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing a key");
}

} // namespace

struct TestCa::Keys {
    Key key;
    Certificate certificate;
};

TestCa::TestCa(const fs::path& dir, const std::string& name)
    : dir_(dir)
    , certificateFile_(dir / (name + ".pem")) {
    // The CA is valid from one hour ago to 48 hours ahead. keys_ is set only after everything has
    // succeeded, and the directory is created only once the key and certificate exist.
    auto keys = std::make_unique<Keys>();
    keys->key = newKey();
    keys->certificate = newCertificate(keys->key.get(), name, nullptr, -std::chrono::hours(1),
                                       std::chrono::hours(48));
    sign(keys->certificate.get(), keys->key.get());
    fs::create_directories(dir_);
    writeCertificate(certificateFile_, keys->certificate.get());
    keys_ = std::move(keys);
}

TestCa::~TestCa() = default;

// Reads the file back rather than encoding from memory, so pem() returns exactly the bytes that
// were written.
std::string TestCa::pem() const {
    return readBytes(certificateFile_);
}

TestCa::Issued TestCa::issue(const std::string& stem, const std::vector<std::string>& names,
                             std::chrono::seconds from, std::chrono::seconds until) const {
    const Key key = newKey();
    const Certificate certificate =
        newCertificate(key.get(), stem, keys_->certificate.get(), from, until);
    std::string alternatives;
    for (const std::string& name : names)
        alternatives += (alternatives.empty() ? "" : ",") + name;
    if (!alternatives.empty())
        addExtension(certificate.get(), keys_->certificate.get(), NID_subject_alt_name,
                     alternatives);
    // Signing must follow the last extension, because the signature covers them; it uses the CA's
    // key, not the new one.
    sign(certificate.get(), keys_->key.get());
    // Files go into the CA's directory, so issuing the same stem twice overwrites the earlier
    // pair.
    Issued issued{dir_ / (stem + ".pem"), dir_ / (stem + ".key")};
    writeCertificate(issued.certificate, certificate.get());
    writeKey(issued.key, key.get());
    return issued;
}

} // namespace quendelin::testing
