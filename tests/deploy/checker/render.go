package main

import (
	"fmt"
	"sort"
	"strings"

	"helm.sh/helm/v3/pkg/chart/loader"
	"helm.sh/helm/v3/pkg/chartutil"
	"helm.sh/helm/v3/pkg/engine"
	"helm.sh/helm/v3/pkg/strvals"
)

// The release the plain manifests are rendered for.
const (
	releaseName      = "vx-worker"
	releaseNamespace = "vx-worker"
)

// render renders the chart as `helm template` would, with --set style overrides.
func render(chartDir string, sets []string) (string, error) {
	ch, err := loader.Load(chartDir)
	if err != nil {
		return "", err
	}
	overrides := map[string]interface{}{}
	for _, s := range sets {
		if err := strvals.ParseInto(s, overrides); err != nil {
			return "", fmt.Errorf("%s: %w", s, err)
		}
	}
	vals, err := chartutil.ToRenderValues(ch, overrides, chartutil.ReleaseOptions{
		Name: releaseName, Namespace: releaseNamespace, Revision: 1, IsInstall: true,
	}, chartutil.DefaultCapabilities)
	if err != nil {
		return "", err
	}
	files, err := engine.Render(ch, vals)
	if err != nil {
		return "", err
	}
	names := make([]string, 0, len(files))
	for name := range files {
		if strings.HasSuffix(name, ".yaml") {
			names = append(names, name)
		}
	}
	sort.Strings(names)
	var b strings.Builder
	b.WriteString("# Rendered from deploy/helm/vx-worker for the release \"" + releaseName + "\" in the namespace \"" +
		releaseNamespace + "\"\n# (tests/deploy checks that it matches). Apply with: kubectl apply -f vx-worker.yaml\n")
	for _, name := range names {
		for _, doc := range strings.Split(files[name], "\n---\n") {
			if strings.TrimSpace(stripComments(doc)) == "" {
				continue
			}
			b.WriteString("---\n# Source: " + strings.TrimPrefix(name, ch.Name()+"/") + "\n" + strings.TrimSpace(doc) + "\n")
		}
	}
	return b.String(), nil
}

// stripComments drops whole-line comments, to tell a document from a comment.
func stripComments(doc string) string {
	var out []string
	for _, line := range strings.Split(doc, "\n") {
		if !strings.HasPrefix(strings.TrimSpace(line), "#") {
			out = append(out, line)
		}
	}
	return strings.Join(out, "\n")
}
