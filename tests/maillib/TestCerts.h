// Test certificates made at run time with libcrypto: a CA, server
// certificates signed by it (for given DNS names and IP addresses, valid or
// expired) and a server context serving one of them. The CA is written to a
// PEM file for CSocketIO::SetExtraCaFile.
#ifndef TESTS_MAILLIB_TESTCERTS_H_
#define TESTS_MAILLIB_TESTCERTS_H_

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace testcerts {

inline EVP_PKEY* NewKey() { return EVP_EC_gen("P-256"); }

inline void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `cn` with the subjectAltName `san` (null: none), signed by
// issuer/issuerKey (null: self-signed). Valid from `fromDays` to `toDays`
// relative to now.
inline X509* MakeCert(EVP_PKEY* key, const char* cn, const char* san, X509* issuer,
                      EVP_PKEY* issuerKey, bool ca, long fromDays = -1, long toDays = 30) {
    static long serial = 1;
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert), fromDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), toDays * 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer != nullptr ? issuer : cert;
    if (ca) {
        AddExt(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExt(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExt(cert, signer, NID_basic_constraints, "CA:FALSE");
        if (san != nullptr) AddExt(cert, signer, NID_subject_alt_name, san);
    }
    X509_sign(cert, issuerKey != nullptr ? issuerKey : key, EVP_sha256());
    return cert;
}

class Authority {
public:
    Authority() : key_(NewKey()), cert_(MakeCert(key_, "Loopback Test CA", nullptr, nullptr, nullptr, true)) {
        char path[] = "/tmp/maillib_ca_XXXXXX";
        const int fd = mkstemp(path);
        close(fd);
        path_ = path;
        FILE* f = std::fopen(path, "w");
        PEM_write_X509(f, cert_);
        std::fclose(f);
    }
    ~Authority() {
        unlink(path_.c_str());
        X509_free(cert_);
        EVP_PKEY_free(key_);
    }
    Authority(const Authority&) = delete;
    Authority& operator=(const Authority&) = delete;

    const std::string& caFile() const { return path_; }

    // A server context with a certificate for `san`, signed by this CA.
    SSL_CTX* ServerContext(const char* san, bool expired = false) {
        EVP_PKEY* key = NewKey();
        X509* cert = MakeCert(key, "loopback server", san, cert_, key_, false, expired ? -30 : -1,
                              expired ? -2 : 30);
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx, cert);
        SSL_CTX_use_PrivateKey(ctx, key);
        X509_free(cert);
        EVP_PKEY_free(key);
        return ctx;
    }

    // Writes a leaf for `san` signed by this CA (or self-signed) as PEM
    // certificate and key files, for servers outside the process.
    bool WriteServerPem(const char* san, const std::string& certPath, const std::string& keyPath,
                        bool selfSigned = false) {
        EVP_PKEY* key = NewKey();
        X509* cert = selfSigned ? MakeCert(key, "loopback server", san, nullptr, nullptr, false)
                                : MakeCert(key, "loopback server", san, cert_, key_, false);
        FILE* c = std::fopen(certPath.c_str(), "w");
        FILE* k = std::fopen(keyPath.c_str(), "w");
        const bool ok = c != nullptr && k != nullptr && PEM_write_X509(c, cert) == 1 &&
                        PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        if (c != nullptr) std::fclose(c);
        if (k != nullptr) std::fclose(k);
        X509_free(cert);
        EVP_PKEY_free(key);
        return ok;
    }

private:
    EVP_PKEY* key_;
    X509* cert_;
    std::string path_;
};

}  // namespace testcerts

#endif  // TESTS_MAILLIB_TESTCERTS_H_
