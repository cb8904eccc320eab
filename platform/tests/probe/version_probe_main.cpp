// A program that does nothing; it exists so the tests can read another file's version.
int main() { return 0; }
