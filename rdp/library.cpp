// The shared library is made of the static libraries pylonar_rdp_exports and pylonar_rdp_core;
// exports.map keeps every symbol but the qv_ functions local.
namespace Pylonar::Rdp {
extern const char LibraryName[];
const char LibraryName[] = "pylonar-rdp";
}  // namespace Pylonar::Rdp
