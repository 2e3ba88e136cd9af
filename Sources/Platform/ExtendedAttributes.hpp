// Carrying extended attributes from one open file to another, for
// replacements that must look like the file they replace.
//
// Every attribute the source lists is read and set on the target under the
// same name, replacing a value the target has; attributes only the target
// has stay. Which namespaces can be read and written depends on the
// process's privileges (user.* and the ACLs in system.* for an owner,
// trusted.* and file capabilities in security.* only with the matching
// capability); an attribute that cannot be read or set is passed over.
// Set the target's owner before calling: a change of owner clears file
// capabilities.
//
// Never throws. Returns how many attributes were set.
#pragma once

namespace tw::platform {

int copyExtendedAttributes(int fromFd, int toFd) noexcept;

}  // namespace tw::platform
