// A minimal data logger on the template board: mount, append a line, close.
// Shows the smallest useful program and is what the Cortex-M cross build links
// to prove that the template supplies every operation the library needs.
#include <fsio/FSIO.hpp>
#include <fsio/SD-SPI.hpp>

int main() {
  while (ZAVO_SDSPI_MediaDetect() == 0) {
  }
  while (FSInit() == 0) {
  }
  static const char kLine[] = "boot\r\n";
  FSFILE* log = FSfopen("LOG.TXT", "a");
  if (log == nullptr) return 1;
  const bool written = FSfwrite(kLine, 1, sizeof kLine - 1, log) == sizeof kLine - 1;
  // The data is on the card once FSfclose returns 0.
  const bool closed = FSfclose(log) == 0;
  return written && closed ? 0 : 2;
}
