#pragma once

// A self-signed certificate for 127.0.0.1 (and no other name), with its key, for loopback TLS
// servers in tests. Valid from 2000 to 2123; made for the tests, used nowhere else.
namespace quillby::test {

inline constexpr const char *kLoopbackCertificatePem = R"(
-----BEGIN CERTIFICATE-----
MIIBjTCCATOgAwIBAgIUY9WVnHg8sETxfpUxbZxUpM/5xREwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTAwMDEwMTAwMDAwMFoYDzIxMjMwMzE3
MDAwMDAwWjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAASSNgnICPSfqmAHAfD8J/DWbtArsMoZnK6y0QWgm4d7IOjGwVf+3++h
iMNz1RsI4RPMcIXOZWr3Cqs4ahf9YbGBo2EwXzAdBgNVHQ4EFgQUr4XihGus4CT5
i+ErAT1ZbW7eQ50wHwYDVR0jBBgwFoAUr4XihGus4CT5i+ErAT1ZbW7eQ50wDwYD
VR0RBAgwBocEfwAAATAMBgNVHRMBAf8EAjAAMAoGCCqGSM49BAMCA0gAMEUCIH9g
LhjzPGIa8N7neY0sbaBFcjxIEqvq/5ZlRmOSGJv5AiEA07qbAeRaq9lrQaTbK6fI
76Dup5+3ZbfRp0ZO0wEvjCM=
-----END CERTIFICATE-----
)";

inline constexpr const char *kLoopbackKeyPem = R"(
-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg5W78gyfzWEU2wRPn
X4TV1/cLGavYBM6o3gbWtfIrJkuhRANCAASSNgnICPSfqmAHAfD8J/DWbtArsMoZ
nK6y0QWgm4d7IOjGwVf+3++hiMNz1RsI4RPMcIXOZWr3Cqs4ahf9YbGB
-----END PRIVATE KEY-----
)";

} // namespace quillby::test
