#pragma once

namespace quillby {

// Whether this program installs its own updates, and if not, why: it needs to run from its
// installed package, the Quillby apt repository configured by that package (its source and
// keyring), and PackageKit on the system. Until known (`checking`) it only reports newer versions.
enum class UpdateInstallSupport { checking, installs, noRepository, notFromPackage, noPackageKit };

// What the system's policy lets this user do with an update from the repository, as PackageKit
// answers it: install it without a password (so at sleep and at quit too), only with the
// administrator's password (only when the person chooses it), or not at all. `unknown` until
// answered.
enum class UpdateInstallAuthorization { unknown, withoutPassword, withPassword, notAllowed };

} // namespace quillby
