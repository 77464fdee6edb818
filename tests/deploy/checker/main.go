// Renders the worker's Helm chart and checks Kubernetes manifests with the
// real API types.
//
//	checker render CHART [key=value ...]   prints the rendered manifests
//	checker check MANIFESTS SECRET WORKER_ENV
//	    decodes every object strictly (unknown fields fail) and checks the
//	    worker's contract: probes on the health port's paths, credentials
//	    from declared Secrets through the worker's environment variables
//	    (never literal, never arguments), hardening, spreading, and RBAC
//	    that is exactly what the worker calls. WORKER_ENV lists the
//	    environment variables `vx worker up` reads, comma-separated.
package main

import (
	"fmt"
	"os"
	"strings"
)

func main() {
	if len(os.Args) < 2 {
		usage()
	}
	switch os.Args[1] {
	case "render":
		if len(os.Args) < 3 {
			usage()
		}
		out, err := render(os.Args[2], os.Args[3:])
		if err != nil {
			fmt.Fprintln(os.Stderr, "render:", err)
			os.Exit(1)
		}
		fmt.Print(out)
	case "check":
		if len(os.Args) != 5 {
			usage()
		}
		problems, err := checkFiles(os.Args[2], os.Args[3], strings.Split(os.Args[4], ","))
		if err != nil {
			fmt.Fprintln(os.Stderr, "check:", err)
			os.Exit(1)
		}
		for _, p := range problems {
			fmt.Fprintln(os.Stderr, "problem:", p)
		}
		if len(problems) > 0 {
			os.Exit(1)
		}
		fmt.Println("ok")
	default:
		usage()
	}
}

func usage() {
	fmt.Fprintln(os.Stderr, "usage: checker render CHART [key=value ...] | checker check MANIFESTS SECRET WORKER_ENV")
	os.Exit(2)
}
