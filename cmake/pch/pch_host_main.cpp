// Compiles the precompiled header of its target; nothing else.
int main() { return 0; }
