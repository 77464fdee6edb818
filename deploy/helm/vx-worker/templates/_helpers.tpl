{{- define "vx-worker.fullname" -}}
{{- if contains .Chart.Name .Release.Name -}}
{{- .Release.Name | trunc 63 | trimSuffix "-" -}}
{{- else -}}
{{- printf "%s-%s" .Release.Name .Chart.Name | trunc 63 | trimSuffix "-" -}}
{{- end -}}
{{- end -}}

{{/* Cluster-scoped objects carry the namespace: releases of one name in two namespaces must not collide. */}}
{{- define "vx-worker.clusterScopedName" -}}
{{- printf "%s-%s" .Release.Namespace (include "vx-worker.fullname" .) | trunc 63 | trimSuffix "-" -}}
{{- end -}}

{{/* Whether the worker is given RBAC and a service account token: only when it relays this cluster. */}}
{{- define "vx-worker.rbac" -}}
{{- if or .Values.clusterName .Values.rbac.create -}}true{{- end -}}
{{- end -}}

{{- define "vx-worker.selectorLabels" -}}
app.kubernetes.io/name: {{ .Chart.Name }}
app.kubernetes.io/instance: {{ .Release.Name }}
{{- end -}}

{{- define "vx-worker.labels" -}}
{{ include "vx-worker.selectorLabels" . }}
app.kubernetes.io/version: {{ .Chart.AppVersion | quote }}
app.kubernetes.io/managed-by: {{ .Release.Service }}
{{- end -}}
