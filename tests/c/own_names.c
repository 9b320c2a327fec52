/* A C99 program whose own code uses the names the library's code once left
 * in the global namespace (the historic fixed-width types and truth values,
 * a routine and a state variable of the library's inside): the public headers
 * must compile after them and the library must link beside them. */
typedef unsigned short BYTE; /* deliberately not the library's width */
typedef int BOOL;
#define TRUE 1
#define FALSE 0

#include <fsio/SD-SPI.h>
#include <fsio/fsio.h>
#include <fsio/port.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Defined here, not in the library. */
int gDiskData = 1234;
BYTE ReadFAT(BOOL which) { return which == TRUE ? 0x0FFF : 0; }

/* The C++ twin (own_names_cxx.cpp): a vendor header's macros, and the
 * library's routine names with C++ linkage. */
int own_names_cxx(void);

int main(void) {
  static const char text[] = "own names\n";
  const char* image = getenv("CARD_IMAGE"); /* the PC board's card, made blank here */
  char back[32];
  FSFILE* f;
  FILE* blank = image != NULL ? fopen(image, "wb") : NULL;
  if (blank == NULL || fseek(blank, 8192L * 512 - 1, SEEK_SET) != 0 || fputc(0, blank) == EOF || fclose(blank) != 0) {
    fprintf(stderr, "own_names: set CARD_IMAGE to a writable path\n");
    return 7;
  }
  if (FSCreateMBR(63, 8192) != 0 || FSformat(1, 0x2026, "OWNNAMES") != 0 || FSInit() != 1) {
    printf("mount failed: FSerrno %d\n", (int)FSerrno);
    return 1;
  }
  f = FSfopen("OWN.TXT", "w");
  if (f == NULL || FSfwrite(text, 1, sizeof text - 1, f) != sizeof text - 1 || FSfclose(f) != 0) return 2;
  memset(back, 0, sizeof back);
  f = FSfopen("OWN.TXT", "r");
  if (f == NULL || FSfread(back, 1, sizeof back, f) != sizeof text - 1 || FSfclose(f) != 0) return 3;
  if (strcmp(back, text) != 0) return 4;
  /* The mount and the file calls left this program's variable alone. */
  if (gDiskData != 1234 || ReadFAT(TRUE) != 0x0FFF || FALSE != 0) return 5;
  if (own_names_cxx() != 0) return 6;
  printf("own names: ok\n");
  return 0;
}
