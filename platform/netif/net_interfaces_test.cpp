#include "platform/netif/net_interfaces.h"

#include <gtest/gtest.h>

namespace {

TEST(NetInterfaces, ListsLoopbackWithItsAddressAndMask) {
  const auto list = Pylonar::Sys::ListNetInterfaces();
  bool seen = false;
  for (const auto& iface : list) {
    if (iface.kind != Pylonar::Sys::NetKind::Loopback) continue;
    for (const auto& a : iface.addresses)
      if (!a.v6 && a.text == "127.0.0.1") {
        seen = true;
        EXPECT_EQ(a.mask, "255.0.0.0");
      }
  }
  EXPECT_TRUE(seen);
}

}  // namespace
