/* A Windows program that carries the stub's resources (src/app/setup_stub.rc), linked as the
   stub is: the native tests write installers' version resources into it. A pointer in its
   data gives it base relocations, so its .reloc section follows .rsrc as in the stub. */
static const char* volatile message = "version stub";

int main(void) { return message[0] == 'v' ? 0 : 1; }
