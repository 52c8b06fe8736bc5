// Built-in translations of the message table (UTF-8), one array per
// language slot; each entry translates the English text of the same index.
#include "imaging/model/PxMessageTexts.h"

#include "imaging/model/PxMessages.h"

namespace {

// Italian
const char* const kIt[MsgCount] = {
    "Anteprima",  // 0
    "Originale",  // 1
    "Risultato",  // 2
    "OK",  // 3
    "Annulla",  // 4
    "Blocca anteprima",  // 5
    "Copia risultato su originale",  // 6
    "Contrasto",  // 7
    "Luminosità",  // 8
    "Tonalità",  // 9
    "Saturazione",  // 10
    "Valore",  // 11
    "Colore base",  // 12
    "Nuovo colore",  // 13
    "Luminanza",  // 14
    "Rosso",  // 15
    "Verde",  // 16
    "Blu",  // 17
    "Valori del filtro",  // 18
    "Predefiniti",  // 19
    "Divisore",  // 20
    "Carica",  // 21
    "Salva",  // 22
    "Equalizzazione",  // 23
    "Soglia",  // 24
    "Equalizza",  // 25
    "Istogramma",  // 26
    "Grigio",  // 27
    "Luce",  // 28
    "Sinistra",  // 29
    "Alto",  // 30
    "Larghezza",  // 31
    "Altezza",  // 32
    "Colore",  // 33
    "Quantità immagine originale",  // 34
    "Lente",  // 35
    "Rifrazione",  // 36
    "Anteprima parametri",  // 37
    "Qualità",  // 38
    "Metodo DCT",  // 39
    "Fattore di smussatura",  // 40
    "Scala di grigi",  // 41
    "Huffman ottimale",  // 42
    "Dimensione originale",  // 43
    "Dimensione compressa",  // 44
    "Avanzate",  // 45
    "Progressivo",  // 46
    "Compressione",  // 47
    "Indice immagine",  // 48
    "Fotometrica",  // 49
    "Informazioni documento acquisito",  // 50
    "Nome",  // 51
    "Descrizione",  // 52
    "Nome pagina",  // 53
    "Numero pagina",  // 54
    "di",  // 55
    "Posizione orizz. (pollici)",  // 56
    "Posizione vert. (pollici)",  // 57
    "Colori",  // 58
    "Trasparente",  // 59
    "Colore trasparente",  // 60
    "Interlacciato",  // 61
    "Sfondo",  // 62
    "Posizione orizz.",  // 63
    "Posizione vert.",  // 64
    "Tempo di ritardo",  // 65
    "Filtro",  // 66
    "Onda",  // 67
    "Ampiezza",  // 68
    "Lunghezza d'onda",  // 69
    "Fase",  // 70
    "Riflettente",  // 71
    "Filtro utente",  // 72
    "Filtri morfologici",  // 73
    "Dimensione finestra",  // 74
    "Massimo",  // 75
    "Minimo",  // 76
    "Apertura",  // 77
    "Chiusura",  // 78
    "Ruota",  // 79
    "Capovolgi",  // 80
    "Orizzontale",  // 81
    "Verticale",  // 82
    "Immagine nel dominio della frequenza",  // 83
    "Seleziona la regione da pulire",  // 84
    "Cancella",  // 85
    "Ripristina",  // 86
    "Anima",  // 87
    "Carica filtro",  // 88
    "Salva filtro",  // 89
    "Mappa a rilievo",  // 90
    "Stampa",  // 91
    "Margini",  // 92
    "pollici",  // 93
    "Destra",  // 94
    "Basso",  // 95
    "Posizione",  // 96
    "Dimensione",  // 97
    "Effettiva",  // 98
    "Adatta alla pagina",  // 99
    "Estendi alla pagina",  // 100
    "Dimensione specificata",  // 101
    "Correzione gamma",  // 102
    "Valore",  // 103
    "Impostazione stampante",  // 104
    "Margine sinistro",  // 105
    "Margine superiore",  // 106
    "Margine destro",  // 107
    "Margine inferiore",  // 108
    "Posizione/dimensione",  // 109
    "In alto a sinistra",  // 110
    "In alto al centro",  // 111
    "In alto a destra",  // 112
    "Al centro a sinistra",  // 113
    "Centro",  // 114
    "Al centro a destra",  // 115
    "In basso a sinistra",  // 116
    "In basso al centro",  // 117
    "In basso a destra",  // 118
    "Chiudi",  // 119
    "Applica",  // 120
    "Unità di misura",  // 121
    "Unità",  // 122
    "Rapporto",  // 123
    "Tutti i formati grafici",  // 124
    "Video per Windows",  // 125
    "File",  // 126
    "Mem",  // 127
    "Aggiorna automaticamente l'anteprima con le modifiche selezionate",  // 128
    "Stampa tutto",  // 129
    "Stampa selezionate",  // 130
    "File grafici comuni",  // 131
    "Tutti i file",  // 132
    "HSV",  // 133
    "HSL",  // 134
    "RGB",  // 135
    "FFT",  // 136
    "Nitidezza",  // 137
    "Canali",  // 138
};

// German
const char* const kDe[MsgCount] = {
    "Vorschau",  // 0
    "Original",  // 1
    "Ergebnis",  // 2
    "OK",  // 3
    "Abbrechen",  // 4
    "Vorschau sperren",  // 5
    "Ergebnis ins Original kopieren",  // 6
    "Kontrast",  // 7
    "Helligkeit",  // 8
    "Farbton",  // 9
    "Sättigung",  // 10
    "Wert",  // 11
    "Grundfarbe",  // 12
    "Neue Farbe",  // 13
    "Luminanz",  // 14
    "Rot",  // 15
    "Grün",  // 16
    "Blau",  // 17
    "Filterwerte",  // 18
    "Vorgaben",  // 19
    "Teiler",  // 20
    "Laden",  // 21
    "Speichern",  // 22
    "Ausgleich",  // 23
    "Schwellenwert",  // 24
    "Ausgleichen",  // 25
    "Histogramm",  // 26
    "Grau",  // 27
    "Licht",  // 28
    "Links",  // 29
    "Oben",  // 30
    "Breite",  // 31
    "Höhe",  // 32
    "Farbe",  // 33
    "Anteil des Originalbildes",  // 34
    "Linse",  // 35
    "Brechung",  // 36
    "Parametervorschau",  // 37
    "Qualität",  // 38
    "DCT-Methode",  // 39
    "Glättungsfaktor",  // 40
    "Graustufen",  // 41
    "Optimaler Huffman",  // 42
    "Originalgröße",  // 43
    "Komprimierte Größe",  // 44
    "Erweitert",  // 45
    "Progressiv",  // 46
    "Kompression",  // 47
    "Bildindex",  // 48
    "Photometrie",  // 49
    "Angaben zum gescannten Dokument",  // 50
    "Name",  // 51
    "Beschreibung",  // 52
    "Seitenname",  // 53
    "Seitennummer",  // 54
    "von",  // 55
    "Horiz. Position (Zoll)",  // 56
    "Vert. Position (Zoll)",  // 57
    "Farben",  // 58
    "Transparent",  // 59
    "Transparente Farbe",  // 60
    "Interlaced",  // 61
    "Hintergrund",  // 62
    "Horiz. Position",  // 63
    "Vert. Position",  // 64
    "Verzögerung",  // 65
    "Filter",  // 66
    "Welle",  // 67
    "Amplitude",  // 68
    "Wellenlänge",  // 69
    "Phase",  // 70
    "Spiegelnd",  // 71
    "Benutzerfilter",  // 72
    "Morphologische Filter",  // 73
    "Fenstergröße",  // 74
    "Maximum",  // 75
    "Minimum",  // 76
    "Öffnen",  // 77
    "Schließen",  // 78
    "Drehen",  // 79
    "Spiegeln",  // 80
    "Horizontal",  // 81
    "Vertikal",  // 82
    "Bild im Frequenzbereich",  // 83
    "Zu bereinigenden Bereich wählen",  // 84
    "Löschen",  // 85
    "Zurücksetzen",  // 86
    "Animieren",  // 87
    "Filter laden",  // 88
    "Filter speichern",  // 89
    "Bump-Map",  // 90
    "Drucken",  // 91
    "Ränder",  // 92
    "Zoll",  // 93
    "Rechts",  // 94
    "Unten",  // 95
    "Position",  // 96
    "Größe",  // 97
    "Tatsächlich",  // 98
    "An Seite anpassen",  // 99
    "Auf Seite strecken",  // 100
    "Angegebene Größe",  // 101
    "Gammakorrektur",  // 102
    "Wert",  // 103
    "Druckereinrichtung",  // 104
    "Linker Rand",  // 105
    "Oberer Rand",  // 106
    "Rechter Rand",  // 107
    "Unterer Rand",  // 108
    "Lage/Größe",  // 109
    "Oben links",  // 110
    "Oben mittig",  // 111
    "Oben rechts",  // 112
    "Mitte links",  // 113
    "Mitte",  // 114
    "Mitte rechts",  // 115
    "Unten links",  // 116
    "Unten mittig",  // 117
    "Unten rechts",  // 118
    "Schließen",  // 119
    "Übernehmen",  // 120
    "Maßeinheiten",  // 121
    "Einheiten",  // 122
    "Verhältnis",  // 123
    "Alle Grafiken",  // 124
    "Video für Windows",  // 125
    "Datei",  // 126
    "Speicher",  // 127
    "Aktualisiert die Vorschau automatisch mit den gewählten Änderungen",  // 128
    "Alle drucken",  // 129
    "Auswahl drucken",  // 130
    "Gängige Grafikdateien",  // 131
    "Alle Dateien",  // 132
    "HSV",  // 133
    "HSL",  // 134
    "RGB",  // 135
    "FFT",  // 136
    "Schärfen",  // 137
    "Kanäle",  // 138
};

// Spanish
const char* const kEs[MsgCount] = {
    "Vista previa",  // 0
    "Original",  // 1
    "Resultado",  // 2
    "Aceptar",  // 3
    "Cancelar",  // 4
    "Bloquear vista previa",  // 5
    "Copiar resultado al original",  // 6
    "Contraste",  // 7
    "Brillo",  // 8
    "Tono",  // 9
    "Saturación",  // 10
    "Valor",  // 11
    "Color base",  // 12
    "Nuevo color",  // 13
    "Luminosidad",  // 14
    "Rojo",  // 15
    "Verde",  // 16
    "Azul",  // 17
    "Valores del filtro",  // 18
    "Predefinidos",  // 19
    "Divisor",  // 20
    "Cargar",  // 21
    "Guardar",  // 22
    "Ecualización",  // 23
    "Umbral",  // 24
    "Ecualizar",  // 25
    "Histograma",  // 26
    "Gris",  // 27
    "Luz",  // 28
    "Izquierda",  // 29
    "Arriba",  // 30
    "Ancho",  // 31
    "Alto",  // 32
    "Color",  // 33
    "Cantidad de imagen original",  // 34
    "Lente",  // 35
    "Refracción",  // 36
    "Vista previa de parámetros",  // 37
    "Calidad",  // 38
    "Método DCT",  // 39
    "Factor de suavizado",  // 40
    "Escala de grises",  // 41
    "Huffman óptimo",  // 42
    "Tamaño original",  // 43
    "Tamaño comprimido",  // 44
    "Avanzado",  // 45
    "Progresivo",  // 46
    "Compresión",  // 47
    "Índice de imagen",  // 48
    "Fotométrica",  // 49
    "Información del documento escaneado",  // 50
    "Nombre",  // 51
    "Descripción",  // 52
    "Nombre de página",  // 53
    "Número de página",  // 54
    "de",  // 55
    "Posición horiz. (pulgadas)",  // 56
    "Posición vert. (pulgadas)",  // 57
    "Colores",  // 58
    "Transparente",  // 59
    "Color transparente",  // 60
    "Entrelazado",  // 61
    "Fondo",  // 62
    "Posición horiz.",  // 63
    "Posición vert.",  // 64
    "Tiempo de retardo",  // 65
    "Filtro",  // 66
    "Onda",  // 67
    "Amplitud",  // 68
    "Longitud de onda",  // 69
    "Fase",  // 70
    "Reflectante",  // 71
    "Filtro de usuario",  // 72
    "Filtros morfológicos",  // 73
    "Tamaño de ventana",  // 74
    "Máximo",  // 75
    "Mínimo",  // 76
    "Apertura",  // 77
    "Cierre",  // 78
    "Girar",  // 79
    "Voltear",  // 80
    "Horizontal",  // 81
    "Vertical",  // 82
    "Imagen en el dominio de la frecuencia",  // 83
    "Seleccione la región a limpiar",  // 84
    "Borrar",  // 85
    "Restablecer",  // 86
    "Animar",  // 87
    "Cargar filtro",  // 88
    "Guardar filtro",  // 89
    "Mapa de relieve",  // 90
    "Imprimir",  // 91
    "Márgenes",  // 92
    "pulgadas",  // 93
    "Derecha",  // 94
    "Abajo",  // 95
    "Posición",  // 96
    "Tamaño",  // 97
    "Real",  // 98
    "Ajustar a la página",  // 99
    "Estirar a la página",  // 100
    "Tamaño especificado",  // 101
    "Corrección gamma",  // 102
    "Valor",  // 103
    "Configurar impresora",  // 104
    "Margen izquierdo",  // 105
    "Margen superior",  // 106
    "Margen derecho",  // 107
    "Margen inferior",  // 108
    "Ubicación/tamaño",  // 109
    "Arriba a la izquierda",  // 110
    "Arriba al centro",  // 111
    "Arriba a la derecha",  // 112
    "Centro a la izquierda",  // 113
    "Centro",  // 114
    "Centro a la derecha",  // 115
    "Abajo a la izquierda",  // 116
    "Abajo al centro",  // 117
    "Abajo a la derecha",  // 118
    "Cerrar",  // 119
    "Aplicar",  // 120
    "Unidades de medida",  // 121
    "Unidades",  // 122
    "Proporción",  // 123
    "Todos los gráficos",  // 124
    "Vídeo para Windows",  // 125
    "Archivo",  // 126
    "Mem",  // 127
    "Actualiza automáticamente la vista previa con los cambios seleccionados",  // 128
    "Imprimir todo",  // 129
    "Imprimir selección",  // 130
    "Archivos gráficos comunes",  // 131
    "Todos los archivos",  // 132
    "HSV",  // 133
    "HSL",  // 134
    "RGB",  // 135
    "FFT",  // 136
    "Enfocar",  // 137
    "Canales",  // 138
};

// French
const char* const kFr[MsgCount] = {
    "Prévisualisation",  // 0
    "Original",  // 1
    "Résultat",  // 2
    "Ok",  // 3
    "Annuler",  // 4
    "Verrouiller l'aperçu",  // 5
    "Copier le résultat vers l'original",  // 6
    "Contraste",  // 7
    "Luminosité",  // 8
    "Teinte",  // 9
    "Saturation",  // 10
    "Valeur",  // 11
    "Couleur de base",  // 12
    "Nouvelle couleur",  // 13
    "Luminance",  // 14
    "Rouge",  // 15
    "Vert",  // 16
    "Bleu",  // 17
    "Valeurs du filtre",  // 18
    "Préréglages",  // 19
    "Diviseur",  // 20
    "Charger",  // 21
    "Enregistrer",  // 22
    "Égalisation",  // 23
    "Seuil",  // 24
    "Égaliser",  // 25
    "Histogramme",  // 26
    "Gris",  // 27
    "Lumière",  // 28
    "Gauche",  // 29
    "Haut",  // 30
    "Largeur",  // 31
    "Hauteur",  // 32
    "Couleur",  // 33
    "Quantité d'image originale",  // 34
    "Lentille",  // 35
    "Réfraction",  // 36
    "Aperçu des paramètres",  // 37
    "Qualité",  // 38
    "Méthode DCT",  // 39
    "Facteur de lissage",  // 40
    "Niveaux de gris",  // 41
    "Huffman optimal",  // 42
    "Taille originale",  // 43
    "Taille compressée",  // 44
    "Avancé",  // 45
    "Progressif",  // 46
    "Compression",  // 47
    "Index de l'image",  // 48
    "Photométrie",  // 49
    "Informations sur le document numérisé",  // 50
    "Nom",  // 51
    "Description",  // 52
    "Nom de la page",  // 53
    "Numéro de page",  // 54
    "sur",  // 55
    "Position horiz. (pouces)",  // 56
    "Position vert. (pouces)",  // 57
    "Couleurs",  // 58
    "Transparent",  // 59
    "Couleur transparente",  // 60
    "Entrelacé",  // 61
    "Arrière-plan",  // 62
    "Position horiz.",  // 63
    "Position vert.",  // 64
    "Délai",  // 65
    "Filtre",  // 66
    "Onde",  // 67
    "Amplitude",  // 68
    "Longueur d'onde",  // 69
    "Phase",  // 70
    "Réfléchissant",  // 71
    "Filtre utilisateur",  // 72
    "Filtres morphologiques",  // 73
    "Taille de la fenêtre",  // 74
    "Maximum",  // 75
    "Minimum",  // 76
    "Ouverture",  // 77
    "Fermeture",  // 78
    "Rotation",  // 79
    "Retourner",  // 80
    "Horizontal",  // 81
    "Vertical",  // 82
    "Image dans le domaine fréquentiel",  // 83
    "Sélectionnez la zone à nettoyer",  // 84
    "Effacer",  // 85
    "Réinitialiser",  // 86
    "Animer",  // 87
    "Charger un filtre",  // 88
    "Enregistrer le filtre",  // 89
    "Carte de relief",  // 90
    "Imprimer",  // 91
    "Marges",  // 92
    "pouces",  // 93
    "Droite",  // 94
    "Bas",  // 95
    "Position",  // 96
    "Taille",  // 97
    "Réelle",  // 98
    "Ajuster à la page",  // 99
    "Étirer à la page",  // 100
    "Taille spécifiée",  // 101
    "Correction gamma",  // 102
    "Valeur",  // 103
    "Configuration de l'imprimante",  // 104
    "Marge gauche",  // 105
    "Marge supérieure",  // 106
    "Marge droite",  // 107
    "Marge inférieure",  // 108
    "Emplacement/taille",  // 109
    "En haut à gauche",  // 110
    "En haut au centre",  // 111
    "En haut à droite",  // 112
    "Au centre à gauche",  // 113
    "Centre",  // 114
    "Au centre à droite",  // 115
    "En bas à gauche",  // 116
    "En bas au centre",  // 117
    "En bas à droite",  // 118
    "Fermer",  // 119
    "Appliquer",  // 120
    "Unités de mesure",  // 121
    "Unités",  // 122
    "Rapport",  // 123
    "Tous les graphiques",  // 124
    "Vidéo pour Windows",  // 125
    "Fichier",  // 126
    "Mém",  // 127
    "Met à jour automatiquement l'aperçu avec les modifications sélectionnées",  // 128
    "Tout imprimer",  // 129
    "Imprimer la sélection",  // 130
    "Fichiers graphiques courants",  // 131
    "Tous les fichiers",  // 132
    "TSV",  // 133
    "TSL",  // 134
    "RVB",  // 135
    "FFT",  // 136
    "Netteté",  // 137
    "Canaux",  // 138
};

// Portuguese
const char* const kPt[MsgCount] = {
    "Pré-visualização",  // 0
    "Original",  // 1
    "Resultado",  // 2
    "OK",  // 3
    "Cancelar",  // 4
    "Bloquear pré-visualização",  // 5
    "Copiar resultado para o original",  // 6
    "Contraste",  // 7
    "Brilho",  // 8
    "Matiz",  // 9
    "Saturação",  // 10
    "Valor",  // 11
    "Cor base",  // 12
    "Nova cor",  // 13
    "Luminosidade",  // 14
    "Vermelho",  // 15
    "Verde",  // 16
    "Azul",  // 17
    "Valores do filtro",  // 18
    "Predefinições",  // 19
    "Divisor",  // 20
    "Carregar",  // 21
    "Salvar",  // 22
    "Equalização",  // 23
    "Limiar",  // 24
    "Equalizar",  // 25
    "Histograma",  // 26
    "Cinza",  // 27
    "Luz",  // 28
    "Esquerda",  // 29
    "Topo",  // 30
    "Largura",  // 31
    "Altura",  // 32
    "Cor",  // 33
    "Quantidade da imagem original",  // 34
    "Lente",  // 35
    "Refração",  // 36
    "Pré-visualização dos parâmetros",  // 37
    "Qualidade",  // 38
    "Método DCT",  // 39
    "Fator de suavização",  // 40
    "Tons de cinza",  // 41
    "Huffman otimizado",  // 42
    "Tamanho original",  // 43
    "Tamanho comprimido",  // 44
    "Avançado",  // 45
    "Progressivo",  // 46
    "Compressão",  // 47
    "Índice da imagem",  // 48
    "Fotométrica",  // 49
    "Informações do documento digitalizado",  // 50
    "Nome",  // 51
    "Descrição",  // 52
    "Nome da página",  // 53
    "Número da página",  // 54
    "de",  // 55
    "Posição horiz. (polegadas)",  // 56
    "Posição vert. (polegadas)",  // 57
    "Cores",  // 58
    "Transparente",  // 59
    "Cor transparente",  // 60
    "Entrelaçado",  // 61
    "Fundo",  // 62
    "Posição horiz.",  // 63
    "Posição vert.",  // 64
    "Tempo de espera",  // 65
    "Filtro",  // 66
    "Onda",  // 67
    "Amplitude",  // 68
    "Comprimento de onda",  // 69
    "Fase",  // 70
    "Reflexivo",  // 71
    "Filtro do usuário",  // 72
    "Filtros morfológicos",  // 73
    "Tamanho da janela",  // 74
    "Máximo",  // 75
    "Mínimo",  // 76
    "Abertura",  // 77
    "Fechamento",  // 78
    "Girar",  // 79
    "Inverter",  // 80
    "Horizontal",  // 81
    "Vertical",  // 82
    "Imagem no domínio da frequência",  // 83
    "Selecione a região a limpar",  // 84
    "Limpar",  // 85
    "Redefinir",  // 86
    "Animar",  // 87
    "Carregar filtro",  // 88
    "Salvar filtro",  // 89
    "Mapa de relevo",  // 90
    "Imprimir",  // 91
    "Margens",  // 92
    "polegadas",  // 93
    "Direita",  // 94
    "Inferior",  // 95
    "Posição",  // 96
    "Tamanho",  // 97
    "Real",  // 98
    "Ajustar à página",  // 99
    "Esticar à página",  // 100
    "Tamanho especificado",  // 101
    "Correção gama",  // 102
    "Valor",  // 103
    "Configurar impressora",  // 104
    "Margem esquerda",  // 105
    "Margem superior",  // 106
    "Margem direita",  // 107
    "Margem inferior",  // 108
    "Local/tamanho",  // 109
    "Superior esquerdo",  // 110
    "Superior centro",  // 111
    "Superior direito",  // 112
    "Centro esquerdo",  // 113
    "Centro",  // 114
    "Centro direito",  // 115
    "Inferior esquerdo",  // 116
    "Inferior centro",  // 117
    "Inferior direito",  // 118
    "Fechar",  // 119
    "Aplicar",  // 120
    "Unidades de medida",  // 121
    "Unidades",  // 122
    "Proporção",  // 123
    "Todos os gráficos",  // 124
    "Vídeo para Windows",  // 125
    "Arquivo",  // 126
    "Mem",  // 127
    "Atualiza automaticamente a pré-visualização com as alterações selecionadas",  // 128
    "Imprimir tudo",  // 129
    "Imprimir selecionadas",  // 130
    "Arquivos gráficos comuns",  // 131
    "Todos os arquivos",  // 132
    "HSV",  // 133
    "HSL",  // 134
    "RGB",  // 135
    "FFT",  // 136
    "Nitidez",  // 137
    "Canais",  // 138
};

}  // namespace

const char* const* BuiltInMessageTexts(int slot) {
  switch (slot) {
    case 2: return kIt;
    case 3: return kDe;
    case 4: return kEs;
    case 5: return kFr;
    case 6: return kPt;
    default: return nullptr;
  }
}
