// etcd v3.6.5, built from its module as the storage of the real API server
// the Kubernetes tests start.
package main

import (
	"os"

	"go.etcd.io/etcd/server/v3/etcdmain"
)

func main() { etcdmain.Main(os.Args) }
