/* The program's entry: main.cpp is compiled as VantrelMain so tests can run it on a thread. */
int VantrelMain(int argc, char* argv[]);
int main(int argc, char* argv[]) { return VantrelMain(argc, argv); }
