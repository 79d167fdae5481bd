#pragma once

namespace quillby {

// Whether this program installs its own updates, and if not, why: it needs a build with the
// update signing key, to run from its installed package, and PackageKit on the system.
// Until known (`checking`) it only reports newer versions.
enum class UpdateInstallSupport { checking, installs, notSigned, notFromPackage, noPackageKit };

// What the system's policy lets this user do with a downloaded update, as PackageKit answers it:
// install it without a password (so at sleep and at quit too), only with the administrator's
// password (only when the person chooses it), or not at all. `unknown` until answered.
enum class UpdateInstallAuthorization { unknown, withoutPassword, withPassword, notAllowed };

} // namespace quillby
