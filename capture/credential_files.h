#pragma once
// The client certificate and key as files, where the TLS library can load them:
// "rtmp/client-cert.pem" and "rtmp/client-key.pem" below the application-data
// folder.
//
// Threads: any; writers of the same files (other downloaders, other processes)
// never see a partly written file.

#include <string>

namespace liverec {

struct CredentialFiles {
  std::string certificate;
  std::string key;
};

// Makes sure that both files hold the built-in certificate and key (the key with
// mode 0600, the certificate 0644) and gives their paths. A file that is missing,
// differs or has other permissions is replaced as a whole (written to a temporary
// file, then renamed over it); files that are right are only read, so that the
// many downloaders of a program and the programs started one after another do
// not write them again and again.
CredentialFiles EnsureCredentialFiles();

}  // namespace liverec
