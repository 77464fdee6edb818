module vx.test/kube/apiserver

go 1.26.8
