// qorvmgr_serv: the collector daemon.
int main() { return 0; }
