package main

import (
	"bytes"
	"encoding/json"
	"fmt"
	"net/http"
	"sync"
	"time"

	"connectrpc.com/connect"
)

// The cloud API stand-in, through its admin routes: the worker tokens it
// issued, and the organization's workers, clusters and databases, which the
// relay keeps in step with what workers register.
type cloudAPI struct {
	base string
	mu   sync.Mutex // one read-modify-write of the state at a time
}

var client = &http.Client{Timeout: 10 * time.Second}

func (c *cloudAPI) state() (map[string]any, error) {
	resp, err := client.Get(c.base + "/_admin/state")
	if err != nil {
		return nil, err
	}
	defer resp.Body.Close()
	if resp.StatusCode != 200 {
		return nil, fmt.Errorf("cloud API state: %s", resp.Status)
	}
	var st map[string]any
	return st, json.NewDecoder(resp.Body).Decode(&st)
}

func (c *cloudAPI) putState(st map[string]any) error {
	body, err := json.Marshal(st)
	if err != nil {
		return err
	}
	req, _ := http.NewRequest("PUT", c.base+"/_admin/state", bytes.NewReader(body))
	req.Header.Set("Content-Type", "application/json")
	resp, err := client.Do(req)
	if err != nil {
		return err
	}
	resp.Body.Close()
	if resp.StatusCode != 200 {
		return fmt.Errorf("cloud API state: %s", resp.Status)
	}
	return nil
}

// The organization that issued the worker token.
func (c *cloudAPI) orgOfWorkerToken(token string) (string, error) {
	unauth := connect.NewError(connect.CodeUnauthenticated, fmt.Errorf("invalid worker token"))
	if token == "" {
		return "", unauth
	}
	st, err := c.state()
	if err != nil {
		return "", connect.NewError(connect.CodeUnavailable, err)
	}
	orgs, _ := st["orgs"].(map[string]any)
	for slug, o := range orgs {
		org, _ := o.(map[string]any)
		tokens, _ := org["workerTokens"].([]any)
		for _, t := range tokens {
			if tm, _ := t.(map[string]any); tm != nil && tm["token"] == token {
				return slug, nil
			}
		}
	}
	return "", unauth
}

// Replaces the entry whose key field equals the value, or appends it.
func upsert(list []any, key string, entry map[string]any) []any {
	for i, e := range list {
		if em, _ := e.(map[string]any); em != nil && em[key] == entry[key] {
			list[i] = entry
			return list
		}
	}
	return append(list, entry)
}

// Publishes a registration: the worker and its resources with the status
// given ("online" on Register, "offline" when the worker disconnected).
// namespaces nil keeps the namespaces already listed.
func (c *cloudAPI) publish(reg registration, namespaces map[string][]string, status string) error {
	c.mu.Lock()
	defer c.mu.Unlock()
	st, err := c.state()
	if err != nil {
		return err
	}
	orgs, _ := st["orgs"].(map[string]any)
	org, _ := orgs[reg.Org].(map[string]any)
	if org == nil {
		return fmt.Errorf("organization %q not in the cloud API state", reg.Org)
	}
	workers, _ := org["workers"].([]any)
	if status == "online" {
		// One entry per host: a restarted worker replaces its old entry.
		workers = upsert(workers, "hostname", map[string]any{"id": reg.WorkerID, "name": reg.WorkerID,
			"hostname": reg.HostName, "postgresDatabases": reg.Databases, "kubernetesClusters": reg.Clusters})
	}
	org["workers"] = workers
	clusters, _ := org["clusters"].([]any)
	for _, name := range reg.Clusters {
		ns := namespaces[name]
		if ns == nil {
			ns = []string{}
			for _, e := range clusters {
				if em, _ := e.(map[string]any); em != nil && em["slug"] == name {
					if old, ok := em["namespaces"].([]any); ok {
						for _, n := range old {
							if s, ok := n.(string); ok {
								ns = append(ns, s)
							}
						}
					}
				}
			}
		}
		clusters = upsert(clusters, "slug", map[string]any{"id": "cl_" + name, "slug": name, "namespaces": ns,
			"status": status})
	}
	org["clusters"] = clusters
	databases, _ := org["databases"].([]any)
	for _, name := range reg.Databases {
		databases = upsert(databases, "slug", map[string]any{"id": "db_" + name, "slug": name, "status": status})
	}
	org["databases"] = databases
	return c.putState(st)
}
