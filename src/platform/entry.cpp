// The process entry: hands over to the program's start-up, as SDL's own
// entry does on systems where it provides one.
int SDL_main(int argc, char** argv);

int main(int argc, char** argv) { return SDL_main(argc, argv); }
