module vx.bench/kubeload

go 1.26.8
